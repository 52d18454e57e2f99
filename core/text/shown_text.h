// SPDX-License-Identifier: MIT
// Texts as the program shows them: outside text made safe to print, the
// error box's full-stop rule, and the message boxes' line breaks as plain
// new lines. One home for each, used by the window and the command line.
#pragma once

#include <string>
#include <string_view>

namespace trel {

// Outside text (unit replies, file names, system messages) with every byte
// below 0x20 and 0x7F written as \xHH, so that it can neither cut a message
// short nor steer a terminal. Other bytes are kept as they are.
std::string ShownText(std::string_view text);

// The error box's rule: a full stop is added when the last character's code
// is above that of the full stop, so "...port" gets one and "... " not.
std::string WithFullStop(std::string text);

// A message box text's "\r\n" line breaks as "\n".
std::string PlainLineBreaks(std::string_view text);

}  // namespace trel
