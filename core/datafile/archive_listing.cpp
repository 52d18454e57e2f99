// SPDX-License-Identifier: MIT
// The archive's listings of surveyed files: the table by unit, the CSV and
// the JSON Lines rows.
#include "core/datafile/archive.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"
#include "core/text/json_string.h"
#include "core/text/shown_text.h"

namespace trel {
namespace {

// Turns surveyed entries into lines of text for a LineSink, with one ArchiveModule behind each
// output format. The CSV and JSON Lines modules write a row as soon as Record is called and keep
// only a line buffer between rows. The table instead holds a unit's entries until another unit's
// entry or End arrives, because it prints them in reverse with a summary beneath. It therefore
// needs entries in ArchiveOrder, Skipped before End, and End itself, or the last unit is never
// written.
void AppendUtcOrEmpty(std::string& out, const std::optional<std::uint32_t>& t) {
  if (t) {
    AppendUtcText(out, *t);
  }
}

// The pointer leads into `names` and holds only while that map keeps the entry. Null means either
// no unit number or no name for it.
const std::string* NameOf(const UnitNames& names, std::optional<std::uint32_t> unit) {
  if (!unit) {
    return nullptr;
  }
  const auto it = names.find(*unit);
  return it == names.end() ? nullptr : &it->second;
}

// The verdict can differ from the state: an .err file that verifies now has state "damaged" but
// verdict "sound".
const char* VerdictName(const ArchiveEntry& e) {
  if (!e.sound) {
    return "";
  }
  return *e.sound ? "sound" : "damaged";
}

class ArchiveCsv final : public ArchiveModule {
 public:
  ArchiveCsv(LineSink& out, UnitNames names) : out_(out), names_(std::move(names)) {}
  void Begin() override { out_.AddLine(kArchiveCsvHeader); }
  void Record(const ArchiveEntry& e) override {
    line_.clear();
    AppendCsvField(line_, e.file.path);
    line_.push_back(',');
    // A missing value leaves its field empty, but the comma is still written, so later columns
    // keep their positions.
    if (e.unitId) {
      AppendDecimal(line_, *e.unitId);
    }
    line_.push_back(',');
    // Needs no quoting: it is empty or made of digits, hyphens, colons and a T.
    line_ += e.downloaded;
    line_.push_back(',');
    line_ += ArchiveStateName(e.state);
    line_.push_back(',');
    line_ += VerdictName(e);
    line_.push_back(',');
    AppendCsvField(line_, e.verifierLine);
    line_.push_back(',');
    AppendDecimal(line_, e.file.bytes);
    line_.push_back(',');
    AppendDecimal(line_, e.records);
    line_.push_back(',');
    AppendUtcOrEmpty(line_, e.firstTime);
    line_.push_back(',');
    AppendUtcOrEmpty(line_, e.lastTime);
    line_.push_back(',');
    AppendDecimal(line_, e.duress);
    line_.push_back(',');
    // The number may come from the unit folder, so a row can have a name while its unit_id field
    // is empty.
    if (const std::string* name = NameOf(names_, ArchiveUnitNumber(e)); name != nullptr) {
      AppendCsvField(line_, *name);
    }
    out_.AddLine(line_);
  }

 private:
  LineSink& out_;
  UnitNames names_;
  std::string line_;
};

class ArchiveJsonLines final : public ArchiveModule {
 public:
  ArchiveJsonLines(LineSink& out, UnitNames names) : out_(out), names_(std::move(names)) {}
  void Record(const ArchiveEntry& e) override {
    line_ = "{\"file\":";
    AppendJsonString(line_, e.file.path);
    // Unlike in the CSV, a value that is absent here drops its key as well.
    if (e.unitId) {
      line_ += ",\"unit_id\":";
      AppendDecimal(line_, *e.unitId);
    }
    if (!e.downloaded.empty()) {
      line_ += ",\"downloaded\":\"" + e.downloaded + "\"";
    }
    line_ += ",\"state\":\"";
    line_ += ArchiveStateName(e.state);
    line_ += "\"";
    if (e.sound) {
      line_ += ",\"verdict\":\"";
      line_ += VerdictName(e);
      line_ += "\"";
    }
    line_ += ",\"verifier_line\":";
    AppendJsonString(line_, e.verifierLine);
    line_ += ",\"bytes\":";
    AppendDecimal(line_, e.file.bytes);
    line_ += ",\"records\":";
    AppendDecimal(line_, e.records);
    // One test covers both times: lastTime is dereferenced on the strength of firstTime, so an
    // entry must carry both or neither.
    if (e.firstTime) {
      line_ += ",\"first_time_utc\":\"";
      AppendUtcText(line_, *e.firstTime);
      line_ += "\",\"last_time_utc\":\"";
      AppendUtcText(line_, *e.lastTime);
      line_ += "\"";
    }
    line_ += ",\"duress\":";
    AppendDecimal(line_, e.duress);
    if (const std::string* name = NameOf(names_, ArchiveUnitNumber(e)); name != nullptr) {
      line_ += ",\"unit_name\":";
      AppendJsonString(line_, *name);
    }
    line_ += "}";
    out_.AddLine(line_);
  }

 private:
  LineSink& out_;
  UnitNames names_;
  std::string line_;
};

// Counts of one unit or of the whole archive.
struct Tally {
  std::size_t files = 0;
  std::size_t sound = 0;
  std::size_t damaged = 0;
  std::size_t incomplete = 0;
  std::size_t unreadable = 0;
  std::string lastDownload;

  void Add(const ArchiveEntry& e) {
    ++files;
    switch (e.state) {
      case ArchiveState::Sound:
        ++sound;
        break;
      case ArchiveState::Damaged:
        ++damaged;
        break;
      case ArchiveState::Incomplete:
        ++incomplete;
        break;
      case ArchiveState::Unreadable:
        ++unreadable;
        break;
    }
    // Comparing as text gives the later time, since the form has fixed width and runs from year to
    // second: "2023-12-31T23:59:59" sorts before "2024-01-01T00:00:00". An empty string sorts
    // before them all, so an undated file never replaces a date.
    lastDownload = std::max(lastDownload, e.downloaded);
  }

  [[nodiscard]] std::string Text() const {
    std::string s;
    const auto count = [&](std::size_t n, const char* what) {
      AppendDecimal(s, n);
      s += what;
    };
    count(files, files == 1 ? " file, " : " files, ");
    count(sound, " sound, ");
    count(damaged, " damaged, ");
    count(incomplete, " incomplete");
    // Unreadable files are named only when there are some; the other counts appear even at zero,
    // as in "3 files, 2 sound, 1 damaged, 0 incomplete".
    if (unreadable > 0) {
      s += ", ";
      count(unreadable, " unreadable");
    }
    s += ", last download ";
    s += lastDownload.empty() ? "unknown" : lastDownload;
    return s;
  }
};

// Left-aligned in `width` characters (longer text is kept whole).
void Pad(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) {
    out.append(width - text.size(), ' ');
  }
}

void PadLeft(std::string& out, std::string_view text, std::size_t width) {
  // The test keeps the unsigned subtraction from wrapping when the text is wider than the column.
  if (text.size() < width) {
    out.append(width - text.size(), ' ');
  }
  out += text;
}

class ArchiveTable final : public ArchiveModule {
 public:
  ArchiveTable(LineSink& out, UnitNames names) : out_(out), names_(std::move(names)) {}
  void Record(const ArchiveEntry& e) override {
    // Folder names are compared as they stand, so "007" and "7" form two units. A unit whose
    // entries were not adjacent would be printed and counted twice.
    if (!group_.empty() && group_.front().file.unit != e.file.unit) {
      Flush();
    }
    group_.push_back(e);
    all_.Add(e);
  }
  void Skipped(std::size_t folders) override { skipped_ = folders; }
  void End() override {
    // Must come before the summary, as it adds the last unit to units_. With no entries it does
    // nothing, and the archive line stands alone with "0 units".
    Flush();
    std::string line = "Archive: ";
    AppendDecimal(line, units_);
    line += units_ == 1 ? " unit, " : " units, ";
    line += all_.Text();
    if (skipped_ > 0) {
      line += ", ";
      AppendDecimal(line, skipped_);
      line += skipped_ == 1 ? " folder could not be read" : " folders could not be read";
    }
    if (units_ > 0) {
      out_.AddLine("");
    }
    out_.AddLine(line);
  }

 private:
  void Flush() {
    if (group_.empty()) {
      return;
    }
    // units_ does not yet count this group, so the blank line falls between units and not before
    // the first.
    if (units_ > 0) {
      out_.AddLine("");
    }
    ++units_;
    // Folder names are outside text: a control byte in one must neither
    // break a row nor steer the terminal.
    const std::string folder = group_.front().file.unit;
    const std::string unit = ShownText(folder);
    std::string heading = "Unit " + unit;
    // Looks up the raw folder name, not its shown form, and ignores the headers' identifiers:
    // folder "0042" finds the name of unit 42, while a folder that is no number gets none.
    if (const std::string* name = NameOf(names_, ArchiveFolderNumber(folder)); name != nullptr) {
      heading += " (" + ShownText(*name) + ")";
    }
    out_.AddLine(heading);
    // The spacing here matches the widths padded to below; change them together.
    out_.AddLine(
        "  downloaded           state        records  first_time_utc        last_time_utc"
        "         duress  file");
    Tally tally;
    // Newest first: file names are the download's time of day, in year folders.
    for (auto it = group_.rbegin(); it != group_.rend(); ++it) {
      const ArchiveEntry& e = *it;
      tally.Add(e);
      std::string line = "  ";
      // 19 is the length of YYYY-MM-DDThh:mm:ss.
      Pad(line, e.downloaded.empty() ? "-" : e.downloaded, 19);
      line += "  ";
      Pad(line, ArchiveStateName(e.state), 10);
      std::string n;
      AppendDecimal(n, e.records);
      PadLeft(line, n, 10);
      line += "  ";
      std::string t;
      AppendUtcOrEmpty(t, e.firstTime);
      Pad(line, t.empty() ? "-" : t, 20);
      line += "  ";
      // AppendUtcOrEmpty adds to what is there, so the first time must be cleared away.
      t.clear();
      AppendUtcOrEmpty(t, e.lastTime);
      Pad(line, t.empty() ? "-" : t, 20);
      n.clear();
      AppendDecimal(n, e.duress);
      PadLeft(line, n, 8);
      line += "  ";
      line += ShownText(e.file.path);
      out_.AddLine(line);
      // Sound files give an empty note and take a single line.
      if (const std::string note = Note(e); !note.empty()) {
        out_.AddLine("      " + note);
      }
    }
    out_.AddLine("  Unit " + unit + ": " + tally.Text());
    group_.clear();
  }

  static std::string Note(const ArchiveEntry& e) {
    switch (e.state) {
      case ArchiveState::Sound:
        return {};
      case ArchiveState::Damaged:
        // Only a .dat can count as changed. The other damaged entries are .err files, which keep
        // this wording even if they verify now.
        if (e.changedSinceStored()) {
          return "changed after it was stored: " + e.verifierLine;
        }
        return "stored as damaged: " + e.verifierLine;
      case ArchiveState::Incomplete:
        return "transfer did not finish: " + e.verifierLine;
      case ArchiveState::Unreadable:
        break;
    }
    return "cannot be read: " + e.verifierLine;
  }

  LineSink& out_;
  UnitNames names_;
  // Copies of the current unit's entries, so memory use grows with the largest unit, not the
  // archive.
  std::vector<ArchiveEntry> group_;
  Tally all_;
  std::size_t units_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace

// The module keeps a reference to `out`, which must outlive it; the names become its own.
std::unique_ptr<ArchiveModule> MakeArchiveTable(LineSink& out, UnitNames names) {
  return std::make_unique<ArchiveTable>(out, std::move(names));
}
std::unique_ptr<ArchiveModule> MakeArchiveCsv(LineSink& out, UnitNames names) {
  return std::make_unique<ArchiveCsv>(out, std::move(names));
}
std::unique_ptr<ArchiveModule> MakeArchiveJsonLines(LineSink& out, UnitNames names) {
  return std::make_unique<ArchiveJsonLines>(out, std::move(names));
}

}  // namespace trel
