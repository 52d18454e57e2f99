// SPDX-License-Identifier: MIT
#include "platform/config.h"

#include <ini.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "core/text/shown_text.h"
#ifdef _WIN32
#include "platform/win32_text.h"
#endif

namespace trel {
namespace {

// Turns INI files into one Config while gathering faults in a list instead of stopping at the
// first. LoadConfig runs ReadConfigFile over the files in order on the same Config, so a later
// file overrides single keys and leaves the rest standing. For each file the INI library pulls
// lines through ReadLine and hands each key to OnKey, which passes it to the function for its
// section. ReadLine and OnKey share one FileParse, and the flags ReadLine sets there describe the
// line whose key OnKey is given next.
constexpr std::string_view kMainSection = "trelharvo";
constexpr std::string_view kUnitsSection = "units";
constexpr std::string_view kInputsSection = "inputs";

// What one file's parse keeps between the library's calls.
struct FileParse {
  // Borrowed: ReadConfigFile opens the stream and closes it once the parse is over.
  std::FILE* stream = nullptr;
  std::string path;
  std::string folder;  // relative paths in the file are taken from here
  int line = 0;        // the line the library was last handed
  bool lineTooLong = false;
  bool lineContinues = false;  // an indented line: the library's multi-line value
  bool readFailed = false;
  int maxLine = INI_MAX_LINE;
  Config* config = nullptr;
  std::vector<ConfigError>* errors = nullptr;
  // Lives as long as one file's parse, so a key repeated within a file is a fault while the same
  // key in a later file is a replacement.
  std::set<std::pair<std::string, std::string>> seen;  // section, key: once a file
  std::string lastSection;

  // Const although it reports, since it only writes through the errors pointer; the line number is
  // the one ReadLine counted last.
  void Fail(std::string message) const {
    errors->push_back(ConfigError{path, line, std::move(message)});
  }
};

// Text from the file goes through ShownText before it enters a message.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(ShownText(text)).push_back('"');
  return quoted;
}

// Hands the library one line at a time, so that every call of the handler
// knows its line; lines longer than the library's buffer are refused here
// rather than cut into pieces it would read as further lines.
char* ReadLine(char* buffer, int size, void* stream) {
  auto& parse = *static_cast<FileParse*>(stream);
  std::string text;
  int c = 0;
  // Tells an empty line from the end of the file: a last line without a newline is still
  // delivered, and the call after it returns null.
  bool any = false;
  while ((c = std::fgetc(parse.stream)) != EOF) {
    any = true;
    if (c == '\n') {
      break;
    }
    text += static_cast<char>(c);
  }
  if (std::ferror(parse.stream) != 0) {
    parse.readFailed = true;
    return nullptr;
  }
  if (!any) {
    return nullptr;
  }
  // Counted after the end-of-file check and for blank lines too, so the number matches what an
  // editor shows.
  ++parse.line;
  parse.lineTooLong = false;
  parse.lineContinues = false;
  // Files with CRLF line ends are read like those with LF alone.
  if (!text.empty() && text.back() == '\r') {
    text.pop_back();
  }
  // The two extra bytes are the newline and the terminating NUL written below; with a buffer of
  // 200, a line may hold 198 characters.
  if (text.size() + 2 > static_cast<std::size_t>(size)) {
    parse.lineTooLong = true;
    parse.Fail("line longer than " + std::to_string(size - 2) + " characters");
    text.clear();  // read as an empty line
  }
  // An indented comment is let through, and a line of blanks alone gives npos and counts as empty.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first != std::string::npos && first > 0 && text[first] != ';' && text[first] != '#') {
    parse.lineContinues = true;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\n';
  buffer[text.size() + 1] = '\0';
  return buffer;
}

// Takes plain decimal digits only: no sign, blank or empty text. Leading zeros pass, so "007" is
// 7. A number too big for 64 bits fails in from_chars, a smaller one above max in the last
// comparison.
bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && at == text.data() + text.size() && value <= max;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

// A path as written in the file: "~/" is the home folder, a relative path
// is taken from the file's own folder.
std::string ResolvePath(const FileParse& parse, const std::string& value) {
  // Only the bare "~" and "~/" are expanded; "~bob/x" is treated as a relative path. For "~" the
  // substr is empty, which leaves the home folder itself.
  if (value == "~" || value.rfind("~/", 0) == 0) {
    return HomeFolder() + value.substr(1);
  }
  // front() needs a value that is not empty; MainKey refuses empty paths before it calls here.
  if (value.front() == '/') {
    return value;
  }
#ifdef _WIN32
  // "C:\...", "C:/..." and "\\server\..." stand on their own as well.
  if (value.front() == '\\' ||
      (value.size() >= 3 && value[1] == ':' && (value[2] == '\\' || value[2] == '/'))) {
    return value;
  }
#endif
  // The folder ends in its separator, so joining is enough: "data" in
  // /etc/trelharvo/trelharvo.conf becomes /etc/trelharvo/data.
  return parse.folder + value;
}

void MainKey(FileParse& parse, const std::string& key, const std::string& value) {
  Config& c = *parse.config;
  if (key == "upload-root" || key == "devices" || key == "sqlite") {
    if (value.empty()) {
      parse.Fail(key + " needs a path");
      return;
    }
    std::optional<std::string>& target = key == "upload-root" ? c.uploadRoot
                                         : key == "devices"   ? c.devicesFolder
                                                              : c.sqliteDatabase;
    target = ResolvePath(parse, value);
  } else if (key == "clear") {
    if (value == "yes") {
      c.clear = true;
    } else if (value == "no") {
      c.clear = false;
    } else {
      parse.Fail("clear is yes or no, not " + Quoted(value));
    }
  } else if (key == "max-parallel") {
    std::uint64_t n = 0;
    // ParseUnsigned checks the upper limit only, so zero is refused separately.
    if (!ParseUnsigned(value, kMaxParallelLimit, n) || n == 0) {
      parse.Fail("max-parallel is a whole number from 1 to " + std::to_string(kMaxParallelLimit) +
                 ", not " + Quoted(value));
      return;
    }
    c.maxParallel = static_cast<unsigned>(n);
  } else if (key == "depot") {
    if (value.empty()) {
      parse.Fail("depot needs a name");
      return;
    }
    c.depotName = value;
  } else {
    parse.Fail("unknown key " + Quoted(key) + " in [trelharvo]");
  }
}

void UnitKey(FileParse& parse, const std::string& key, const std::string& value) {
  std::uint64_t id = 0;
  if (!ParseUnsigned(key, std::numeric_limits<std::uint32_t>::max(), id)) {
    parse.Fail("a unit is named by its identifier, 0 to 4294967295, not " + Quoted(key));
    return;
  }
  if (value.empty()) {
    parse.Fail("unit " + key + " needs a name");
    return;
  }
  parse.config->unitNames[static_cast<std::uint32_t>(id)] = value;
}

void InputKey(FileParse& parse, const std::string& key, const std::string& value) {
  std::string_view lane = key;
  // More than three characters are required so that something is left after the prefix; "In "
  // alone stays whole and is refused as a lane.
  if (lane.size() > 3 && (lane.substr(0, 3) == "In " || lane.substr(0, 3) == "in ")) {
    lane.remove_prefix(3);
  }
  std::uint64_t n = 0;
  // The limit also guards the array index below: 7 is the highest lane let through.
  if (!ParseUnsigned(lane, kConfigInputLanes - 1, n)) {
    parse.Fail("an input is named by its lane, 0 to 7 (or \"In 0\" to \"In 7\"), not " +
               Quoted(key));
    return;
  }
  if (value.empty()) {
    parse.Fail("input " + std::to_string(n) + " needs a name");
    return;
  }
  parse.config->inputNames[static_cast<std::size_t>(n)] = value;
}

int OnKey(void* user, const char* section, const char* name, const char* value) {
  auto& parse = *static_cast<FileParse*>(user);
  const std::string s = section;
  const std::string key = name;
  const std::string v = value;
  if (parse.lineTooLong) {
    return 1;  // said already
  }
  // Must come before the duplicate check: the library reports a continuation under the previous
  // key's name, which would otherwise be called a key given twice.
  if (parse.lineContinues) {
    parse.Fail("a value goes on one line (this line is indented)");
    return 1;
  }
  if (s != kMainSection && s != kUnitsSection && s != kInputsSection) {
    parse.Fail(s.empty() ? "key " + Quoted(key) + " outside a section (keys go under [trelharvo])"
                         : "unknown section [" + ShownText(s) + "]");
    return 1;
  }
  // The section's key as compared: unit and lane numbers by value.
  std::string canonical = key;
  // Together with the zero stripping below, "In 3", "3" and "03" all become "3" and count as the
  // same lane.
  if (s == kInputsSection && key.size() > 3 && (key[0] == 'I' || key[0] == 'i')) {
    canonical = key.substr(3);
  }
  if (s != kMainSection) {
    // Stops short of the last character, so "000" becomes "0" and not an empty string.
    canonical.erase(0, std::min(canonical.find_first_not_of('0'), canonical.size() - 1));
  }
  // Recorded before the value is checked, so a second occurrence is refused even when the first
  // had a faulty value.
  if (!parse.seen.emplace(s, canonical).second) {
    parse.Fail(Quoted(key) + " is given twice in [" + s + "]");
    return 1;
  }
  if (s == kMainSection) {
    MainKey(parse, key, v);
  } else if (s == kUnitsSection) {
    UnitKey(parse, key, v);
  } else {
    InputKey(parse, key, v);
  }
  return 1;  // faults are collected, not handed back: every line is looked at
}

std::string FolderOfFile(const std::string& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  // Keeps the trailing separator that ResolvePath relies on. A bare file name gives an empty
  // folder, which leaves relative paths to the working directory.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::optional<std::string> Config::UnitName(std::uint32_t unitId) const {
  const auto it = unitNames.find(unitId);
  if (it == unitNames.end()) {
    return std::nullopt;
  }
  return it->second;
}

// A lane outside 0 to 7 is not an error here; it gets the plain label, so 9 gives "In 9".
std::string Config::InputName(int lane) const {
  if (lane >= 0 && lane < kConfigInputLanes &&
      !inputNames[static_cast<std::size_t>(lane)].empty()) {
    return inputNames[static_cast<std::size_t>(lane)];
  }
  return "In " + std::to_string(lane);
}

std::string ConfigError::Text() const {
  std::string text = ShownText(file);
  if (line > 0) {
    text += ':';
    text += std::to_string(line);
  }
  text += ": ";
  text += message;
  return text;
}

void ReadConfigFile(const std::string& path, Config& config, std::vector<ConfigError>& errors,
                    bool mustExist) {
#ifdef _WIN32
  // The path is UTF-8; the system takes UTF-16.
  std::FILE* stream = ::_wfopen(WideFromUtf8(path).c_str(), L"rb");
#else
  std::FILE* stream = std::fopen(path.c_str(), "re");
#endif
  if (stream == nullptr) {
    // Saved at once, because the calls that build the message may change errno.
    const int error = errno;
    if (error != ENOENT || mustExist) {
      errors.push_back(ConfigError{path, 0, std::string("cannot read: ") + std::strerror(error)});
    }
    return;
  }
  FileParse parse;
  parse.stream = stream;
  parse.path = path;
  parse.folder = FolderOfFile(path);
  parse.config = &config;
  parse.errors = &errors;
  const int result = ini_parse_stream(ReadLine, &parse, OnKey, &parse);
  if (result > 0 && !parse.lineTooLong) {
    // The library's own fault (a section or key line it cannot read); its
    // number is the first such line.
    errors.push_back(ConfigError{path, result, "not a [section] or a key = value line"});
  } else if (result < 0) {
    errors.push_back(ConfigError{path, 0, "cannot be parsed (out of memory)"});
  }
  // Keys taken before the read broke off stay in the config; the error tells the caller that the
  // file was not read to its end.
  if (parse.readFailed) {
    errors.push_back(ConfigError{path, 0, "read failed"});
  }
  std::fclose(stream);
  config.filesRead.push_back(path);
}

std::vector<std::string> DefaultConfigFiles() {
  std::vector<std::string> files{"/etc/trelharvo/trelharvo.conf"};
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is passed over as if it were unset.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = HomeFolder();
    // With no home folder either, only the system-wide file remains.
    if (home.empty()) {
      return files;
    }
    base = home + "/.config";
  }
  files.push_back(base + "/TrelHarvo/trelharvo.conf");
  return files;
}

ConfigLoad LoadConfig(const std::vector<std::string>& defaultFiles,
                      const std::optional<std::string>& explicitFile) {
  ConfigLoad load;
  for (const std::string& file : defaultFiles) {
    ReadConfigFile(file, load.config, load.errors, false);
  }
  if (explicitFile) {
    // Read last, so its keys win over those of the default files.
    ReadConfigFile(*explicitFile, load.config, load.errors, true);
  }
  return load;
}

ConfigLoad LoadConfig(const std::optional<std::string>& explicitFile) {
  return LoadConfig(DefaultConfigFiles(), explicitFile);
}

std::string UnitLabel(std::uint32_t unitId, const std::optional<std::string>& name) {
  std::string text = std::to_string(unitId);
  if (name) {
    text += " (";
    text += ShownText(*name);
    text += ')';
  }
  return text;
}

}  // namespace trel
