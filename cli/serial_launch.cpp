// SPDX-License-Identifier: MIT
// The commands that speak to a serial port, as trelharvo-cli runs them: it
// starts without the serial library (the readers start faster so), and
// hands these commands, as parsed, to its serial companion program,
// installed at a fixed place beside it.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "platform/posix_files.h"

#ifndef TREL_SERIAL_PROGRAM
#error "TREL_SERIAL_PROGRAM: the serial program's path from this program's folder"
#endif

namespace trel::cli {
namespace {

// The serial program beside this one: found from this program's own file,
// never from PATH or the environment.
std::string SerialProgram() {
  std::vector<char> self(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) {
    return TREL_SERIAL_PROGRAM;
  }
  std::string path(self.data(), static_cast<std::size_t>(n));
  path.erase(path.find_last_of('/') + 1);
  path += TREL_SERIAL_PROGRAM;
  return path;
}

}  // namespace

// The invocation again as arguments that the serial program parses alike:
// each option as "--name=value" (or "--name"), in the order given, then
// "--" and the operands.
int HandToSerialProgram(const Invocation& args) {
  std::vector<std::string> words{SerialProgram(), args.Command().name};
  for (const auto& [name, value] : args.Given()) {
    const OptionSpec* option = args.Command().FindOption(name);
    words.push_back("--" + name);
    if (option != nullptr && option->TakesValue()) {
      words.back() += '=';
      words.back() += value;
    }
  }
  // The default upload root is this program's: the serial program lives in
  // a folder of its own, and the archive is looked for beside this one.
  if (args.Command().FindOption("upload-root") != nullptr && !args.Has("upload-root")) {
    words.push_back("--upload-root=" + DefaultUploadRoot());
  }
  words.emplace_back("--");
  for (const std::string& operand : args.Operands()) {
    words.push_back(operand);
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  std::fflush(stdout);
  ::execv(argv[0], argv.data());
  const int error = errno;
  std::fprintf(stderr, "trelharvo-cli %s: cannot start %s: %s\n", args.Command().name.c_str(),
               words[0].c_str(), std::strerror(error));
  return kExitFailure;
}

}  // namespace trel::cli
