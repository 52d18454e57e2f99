// SPDX-License-Identifier: MIT
// The filter language as a table of expressions and the rows they select,
// checked against the core's export rows of the same file; and what a wrong
// expression says under the box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

#include "tests/viewer/viewer_fixture.h"

namespace trel::viewer {
namespace {

using testing::CoreExport;
using testing::OpenAndWait;
using testing::WriteFile;

// The fields of one CSV line (quotes as RFC 4180 writes them).
std::vector<std::string> Fields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and a trailing comma gives an
  // empty last one. For example a,"b,""c""" gives two fields: a and b,"c".
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the single one, or the first of the pair would
      // end the field. The second is skipped by ++i.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The columns of one export row that the expressions can ask about. A din of -1 means that the
// column was empty, which differs from 0, where all inputs are off.
struct Row {
  unsigned code = 0;
  std::string family, name, duress;
  int din = -1;
};

std::string LowerOf(std::string s) {
  for (char& c : s) {
    // tolower is undefined for negative values, which a plain char above 127 can have; the cast to
    // unsigned char prevents that.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// One expression and, as a predicate over export rows, the rows it must select. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct LanguageCase {
  const char* name;
  // The expression; "$D" stands for the file's first duress receipt number.
  const char* text;
  std::function<bool(const Row&, const std::string& duress)> selects;
};

class FilterLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(FilterLanguageTest, SelectsTheExportRowsItSays) {
  QTemporaryDir dir;
  const QString week =
      WriteFile(dir.filePath("0714090533.dat"), gen::FrameLog(gen::WorkingWeekLog(2), 4711));
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  ASSERT_TRUE(OpenAndWait(window, week));
  const std::vector<std::string> lines = CoreExport(week, ExportFormat::Csv);
  std::vector<Row> rows;
  std::string firstDuress;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    Row r;
    r.code = static_cast<unsigned>(std::stoul(f[3], nullptr, 16));
    r.family = f[4];
    r.name = LowerOf(f[9]);
    r.duress = f[10];
    // An empty column has to be caught first, as stoi throws on an empty string.
    r.din = f[11].empty() ? -1 : std::stoi(f[11]);
    // Stays empty until the first row that has a duress number, then keeps that number.
    if (firstDuress.empty()) {
      firstDuress = r.duress;
    }
    rows.push_back(r);
  }
  ASSERT_FALSE(firstDuress.empty());
  std::string text = GetParam().text;
  if (const std::size_t at = text.find("$D"); at != std::string::npos) {
    text.replace(at, 2, firstDuress);
  }
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (GetParam().selects(rows[i], firstDuress)) {
      // The row's position is what shown() reports for an entry, so the comparison relies on the
      // export having one line per entry, in file order.
      expected.push_back(static_cast<std::uint32_t>(i));
    }
  }
  window.filterText()->setText(QString::fromStdString(text));
  window.ApplyFilterNow();
  // isHidden, not isVisible: this window is never shown, so isVisible would be false for the label
  // even with an error in it.
  EXPECT_TRUE(window.filterError()->isHidden()) << window.filterError()->text().toStdString();
  EXPECT_EQ(window.model()->shown(), expected) << text;
  // Guards against a case that passes because neither side selects anything; just NothingAtAll may
  // be empty.
  EXPECT_FALSE(expected.empty() && std::string(GetParam().name) != "NothingAtAll");
}

// The test for din >= 0 is needed because -1 has every bit set, so a row without inputs would seem
// to have them all on. A din of 5 is binary 101: inputs 0 and 2 are on, 1 is off.
const auto kDinBit = [](const Row& r, int bit) { return r.din >= 0 && ((r.din >> bit) & 1) != 0; };

INSTANTIATE_TEST_SUITE_P(
    Expressions, FilterLanguageTest,
    ::testing::Values(
        LanguageCase{
            "CodeRange", "code:E002-E041",
            [](const Row& r, const std::string&) { return r.code >= 0xE002 && r.code <= 0xE041; }},
        LanguageCase{"OneCode", "code:0xE040",
                     [](const Row& r, const std::string&) { return r.code == 0xE040; }},
        LanguageCase{"Family", "family:event",
                     [](const Row& r, const std::string&) { return r.family == "event"; }},
        LanguageCase{"NotAFamily", "-family:status",
                     [](const Row& r, const std::string&) { return r.family != "status"; }},
        LanguageCase{"DuressNumber", "duress:$D",
                     [](const Row& r, const std::string& d) { return r.duress == d; }},
        LanguageCase{"NotThatDuress", "family:event -duress:$D",
                     [](const Row& r, const std::string& d) {
                       // Events without any duress number are selected too: their field is empty,
                       // which differs from the number asked about.
                       return r.family == "event" && r.duress != d;
                     }},
        LanguageCase{"DigitalInput", "din:1",
                     [](const Row& r, const std::string&) { return kDinBit(r, 1); }},
        LanguageCase{"InputOffAndStatus", "family:status -din:0",
                     [](const Row& r, const std::string&) {
                       // A negated input also selects status rows whose input column is empty,
                       // since kDinBit is false for them.
                       return r.family == "status" && !kDinBit(r, 0);
                     }},
        LanguageCase{"Name", "name:speed",
                     [](const Row& r, const std::string&) {
                       return r.name.find("speed") != std::string::npos;
                     }},
        LanguageCase{"WordsAnd", "speeding end",
                     [](const Row& r, const std::string&) {
                       // Both words must be in the name, in any order and not necessarily side by
                       // side.
                       return r.name.find("speeding") != std::string::npos &&
                              r.name.find("end") != std::string::npos;
                     }},
        LanguageCase{"WordAndNot", "speeding -end",
                     [](const Row& r, const std::string&) {
                       return r.name.find("speeding") != std::string::npos &&
                              r.name.find("end") == std::string::npos;
                     }},
        LanguageCase{"NothingAtAll", "family:event -family:event",
                     [](const Row&, const std::string&) { return false; }}),
    [](const auto& info) { return std::string(info.param.name); });

// An expression with one mistake, and a fragment that the message below the box must contain. A
// fragment leaves the rest of the wording free to change.
struct WrongCase {
  const char* name;
  const char* text;
  const char* says;
};

class FilterLanguageErrorTest : public ::testing::TestWithParam<WrongCase> {};

TEST_P(FilterLanguageErrorTest, SaysWhatIsWrongUnderTheBox) {
  QTemporaryDir dir;
  const QString week =
      WriteFile(dir.filePath("0714090533.dat"), gen::FrameLog(gen::WorkingWeekLog(2), 4711));
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  // Shown here, unlike in the test above, because isVisible is true for a label just when its
  // window is visible as well.
  window.show();
  ASSERT_TRUE(OpenAndWait(window, week));
  window.filterText()->setText(QString::fromLatin1(GetParam().text));
  window.ApplyFilterNow();
  EXPECT_TRUE(window.filterError()->isVisible());
  EXPECT_TRUE(window.filterError()->text().contains(QString::fromLatin1(GetParam().says)))
      << window.filterError()->text().toStdString();
  // The wrong word is left out: the rest still filters.
  window.filterText()->setText(QString::fromLatin1(GetParam().text) +
                               QStringLiteral(" family:event"));
  window.ApplyFilterNow();
  // Fewer rows than entries proves that family:event took effect beside the wrong word; had the
  // whole expression been dropped, every row would be shown.
  EXPECT_LT(window.model()->shownCount(), window.loader().log()->entries.size());
  window.filterText()->clear();
  window.ApplyFilterNow();
  EXPECT_TRUE(window.filterError()->isHidden());
}

// Each text breaks one rule: G is no hexadecimal digit, E041 lies above E002, "events" is not the
// family's name "event", and 8 is the first number past the last input, 7.
INSTANTIATE_TEST_SUITE_P(
    Wrong, FilterLanguageErrorTest,
    ::testing::Values(WrongCase{"UnknownField", "colour:red", "no such field"},
                      WrongCase{"BadCode", "code:E0G2", "hexadecimal"},
                      WrongCase{"RangeBackwards", "code:E041-E002", "the lower first"},
                      WrongCase{"UnknownFamily", "family:events", "the families are status"},
                      WrongCase{"DuressNotANumber", "duress:abc", "whole number"},
                      WrongCase{"InputOutOfRange", "din:8", "0 to 7"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel::viewer
