// SPDX-License-Identifier: MIT
// The one JSON string writer of the program: exports, the archive's rows
// and the port list all write their texts through it.
#pragma once

#include <string>
#include <string_view>

namespace trel {

// `text` as a JSON string literal, quotes included, appended to `out`.
// Valid UTF-8 is written as it is, so that a path reads back as the same
// name; a byte that is not part of valid UTF-8 (a name from another
// encoding, a sequence cut short, an overlong form, a surrogate) becomes
// U+FFFD. Control characters (below 0x20, 0x7F and U+0080 to U+009F) are
// escaped, as \b \f \n \r \t where JSON has a short form, else \u00XX, so
// that a line of JSON Lines stays one line and steers no terminal.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace trel
