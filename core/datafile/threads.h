// SPDX-License-Identifier: MIT
// How many threads a walk, a survey or a filter may start: the one rule for
// every pool. It counts the processors this process may use, not those the
// machine has: the affinity mask (taskset, a container's cpuset) and a CPU
// quota (cgroup v2 cpu.max) bound it, so that a pool on 2 allowed cores
// starts 2 threads, not one for each of the machine's.
#pragma once

#include <optional>
#include <string_view>

namespace trel {

// The processors the calling thread may use: at least 1.
unsigned UsableCores();

// How many threads a pool starts: `asked` where given (not 0), else the
// usable cores, `most` at most (0: no bound).
unsigned PoolThreads(unsigned asked, unsigned most = 0);

// A cgroup v2 cpu.max ("QUOTA PERIOD", or "max PERIOD") as whole
// processors, rounded up: none where there is no quota or it cannot be read.
std::optional<unsigned> CoresOfQuota(std::string_view cpuMax);

}  // namespace trel
