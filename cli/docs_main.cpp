// SPDX-License-Identifier: MIT
// trelcli-docs man|bash-completion|zsh-completion|fish-completion FILE: writes trelharvo-cli's man
// page or its bash, zsh or fish completion, made from the option table. Run at build time.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cli/docs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: trelcli-docs man|bash-completion|zsh-completion|fish-completion FILE\n",
               stderr);
    return 64;
  }
  std::string text;
  if (std::strcmp(argv[1], "man") == 0) {
    text = trel::cli::ManPage(TREL_VERSION, TREL_DOC_DATE);
  } else if (std::strcmp(argv[1], "bash-completion") == 0) {
    text = trel::cli::BashCompletion();
  } else if (std::strcmp(argv[1], "zsh-completion") == 0) {
    text = trel::cli::ZshCompletion();
  } else if (std::strcmp(argv[1], "fish-completion") == 0) {
    text = trel::cli::FishCompletion();
  } else {
    std::fprintf(stderr, "trelcli-docs: unknown kind '%s'\n", argv[1]);
    return 64;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "trelcli-docs: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
