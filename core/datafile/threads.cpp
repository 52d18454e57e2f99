// SPDX-License-Identifier: MIT
#include "core/datafile/threads.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace trel {
namespace {

// Digits must fill the whole text: from_chars takes no leading blank or sign, and the end check
// turns away anything left over. Empty, overflowing and "max" texts all give nullopt.
std::optional<unsigned long long> ParseCount(std::string_view text) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

#if defined(__linux__)
// The tightest quota on the way from this process's cgroup up to the root
// of the cgroup v2 tree: a parent's quota bounds its children's.
std::optional<unsigned> QuotaCores() {
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  std::string path;
  while (std::getline(self, line)) {
    // The cgroup v2 entry has hierarchy number 0 and an empty controller list; v1 entries are
    // passed over.
    if (line.rfind("0::", 0) == 0) {
      path = line.substr(3);
    }
  }
  if (path.empty() || path.front() != '/') {
    return std::nullopt;
  }
  std::optional<unsigned> tightest;
  for (;;) {
    // The root's "/" is dropped so that the name has no double slash. A level whose cpu.max cannot
    // be read sets no bound, and the climb goes on.
    std::ifstream max("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
    std::string text;
    if (max && std::getline(max, text)) {
      if (const std::optional<unsigned> cores = CoresOfQuota(text)) {
        tightest = std::min(tightest.value_or(*cores), *cores);
      }
    }
    if (path == "/") {
      return tightest;
    }
    // "/a/b" becomes "/a", then "/", where the loop ends. The leading slash checked above means
    // rfind finds one.
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}
#endif

}  // namespace

std::optional<unsigned> CoresOfQuota(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
    cpuMax.remove_suffix(1);
  }
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<unsigned long long> quota = ParseCount(cpuMax.substr(0, space));
  const std::optional<unsigned long long> period = ParseCount(cpuMax.substr(space + 1));
  if (!quota || !period || *period == 0) {
    return std::nullopt;  // "max": no quota
  }
  // Rounds up: "150000 100000" gives 249999 / 100000 = 2. The clamp lifts a quota of 0 to one core
  // and bounds the value before it is narrowed.
  const unsigned long long cores = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::clamp<unsigned long long>(cores, 1, 1U << 16));
}

unsigned UsableCores() {
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // Where this call fails, the hardware count stands.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&set));
  }
  if (const std::optional<unsigned> quota = QuotaCores()) {
    cores = std::min(cores, *quota);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(cores, 1u);
}

unsigned PoolThreads(unsigned asked, unsigned most) {
  // An explicit request wins over both bounds: asked 8 with most 4 gives 8.
  if (asked != 0) {
    return asked;
  }
  const unsigned cores = UsableCores();
  return most != 0 ? std::min(cores, most) : cores;
}

}  // namespace trel
