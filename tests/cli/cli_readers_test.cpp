// trelharvo-cli verify and report, run as a process on generated files:
// exit codes, the exact lines on each stream, several files, paths that
// cannot be read, usage errors and a closed pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/generator/generator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using trel::gen::Bytes;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/trelcli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  enum class Streams { Separate, Shared, ClosedPipe };

  // Runs trelharvo-cli with `args`; its standard output and error go to
  // files (one file for both with Shared), or standard output to a pipe
  // that nobody reads from (ClosedPipe).
  Result Run(const std::vector<std::string>& args, Streams streams = Streams::Separate) {
    std::vector<std::string> argv = {TRELHARVO_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) {
      cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    const std::string outPath = (dir_ / "stdout").string();
    const std::string errPath =
        (dir_ / (streams == Streams::Shared ? "stdout" : "stderr")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeFds[2] = {-1, -1};
    if (streams == Streams::ClosedPipe) {
      EXPECT_EQ(::pipe(pipeFds), 0);
      ::close(pipeFds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
      posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    if (streams == Streams::Shared) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    pid_t pid = 0;
    Result result;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) {
      ::close(pipeFds[1]);
    }
    EXPECT_EQ(rc, 0) << "cannot start " << cargv[0];
    if (rc != 0) {
      return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (streams != Streams::ClosedPipe) {
      result.out = ReadAll(outPath);
    }
    if (streams != Streams::Shared) {
      result.err = ReadAll(errPath);
    }
    return result;
  }

  fs::path dir_;
};

// --- a small file, by hand --------------------------------------------------

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Two blocks of records met by the report in all its ways: names, a duress
// receipt number, a status line, an old status record, the crossing fields,
// bad codes, codes it does not know, and a two-byte code and a duress number
// split by the second block-length word.
Bytes SmallFixture() {
  Bytes log(462, 0);
  log[0] = 0xE0, log[1] = 0x02, log[22] = 0x11, log[23] = 0x22;  // [0] 24 bytes
  log[24] = 0xE0, log[25] = 0x03;                                // [24] 28 bytes
  Put32(log, 26, 86400);
  Put32(log, 46, 123456);
  log[52] = 0x9D;  // [48] status, bytes 17-20 shown
  Put32(log, 53, 951782400);
  log[69] = 0x01, log[70] = 0xA0, log[71] = 0xFF, log[72] = 0x0B;
  log[73] = 0x85;  // [69] old status record
  Put32(log, 74, 2147483648u);
  log[94] = 0xE0, log[95] = 0x3A;  // [90] crossing: 7, 9 and the next two bytes
  Put32(log, 96, 4294967295u);
  log[116] = 7, log[117] = 9;
  log[118] = 0xE0, log[119] = 0x6A;  // [114] bad code, 3 bytes; fillers follow
  log[125] = 0xE3, log[126] = 0x00;  // [121] not known, the rest reads as fillers
  log[140] = 0xE2, log[141] = 0x14;  // [136] TK row 10
  Put32(log, 142, 1058173533);
  log[164] = 0xE2, log[165] = 0x16;  // [160] TK code with no row
  log[230] = 0xE0, log[231] = 0x0B;  // [226] split by the second word
  Put32(log, 232, 1058173593);
  Put32(log, 252, 51966);
  log[256] = 0x7F;  // [248]
  return trel::gen::FrameLog(log);
}

constexpr const char* kHyphens = "----------------------------------------\n";
const std::vector<std::string> kSmallReport = {
    "[0] E002:   00:00:00 01/01/1970 Speeding start",
    "[24] E003:   00:00:00 02/01/1970 Speeding start",
    "009D:   00:00:00 29/02/2000 DigIn:01 DigOut:A0 DigInLtch:FF Anthr:0B",
    "[69] 0085:   03:14:08 19/01/2038 Old buf rec",
    "[90] E03A:   06:28:15 06/02/2106 State boarder crossing7  9 E0  6A",
    "[114] E06A:   00:00:00 01/01/1970 Bad code",
    "[121] E300: Dont know",
    "[136] E214:   09:05:33 14/07/2003 Ext. Alarm state",
    "[160] E216:   00:00:00 01/01/1970 Bad code",
    "[226] E00B:   09:06:33 14/07/2003 Maintanance",
    "[248] 007F: Dont know",
};

std::string Joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) {
    s += lines[i] + "\n";
  }
  return s;
}

TEST_F(CliTest, ReportOfSmallFileGivesTheWindowsLinesAndDuressNumbersOnStderr) {
  const std::string path = Write("0714090533.dat", SmallFixture());
  const Result r = Run({"report", path});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHyphens + Joined(kSmallReport, 0, kSmallReport.size()));
  EXPECT_EQ(r.err, "Duress recept number:123456\nDuress recept number:51966\n");
}

TEST_F(CliTest, ReportWithBothStreamsInOneFileKeepsEachBoxBeforeItsRecord) {
  const std::string path = Write("0714090533.dat", SmallFixture());
  const Result r = Run({"report", path}, Streams::Shared);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHyphens + Joined(kSmallReport, 0, 1) + "Duress recept number:123456\n" +
                       Joined(kSmallReport, 1, 9) + "Duress recept number:51966\n" +
                       Joined(kSmallReport, 9, kSmallReport.size()));
}

TEST_F(CliTest, VerifyOfSmallFileStopsAtItsBadCode) {
  const std::string path = Write("0714090533.dat", SmallFixture());
  const Result r = Run({"verify", path});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Verify data from " + path + "\n  Bad code detected\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, VerifyOfSoundLogIsOk) {
  const std::string path = Write("sound.dat", trel::gen::FrameLog(trel::gen::SoundLog(7, 50000)));
  const Result r = Run({"verify", path});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Verify data from " + path + "\n  File Verified ok - took 0 seconds\n");
  EXPECT_EQ(r.err, "");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST_F(CliTest, CsvOfSeveralFilesHasOneHeaderAndStopsAtTheBadCode) {
  const std::string small = Write("small.dat", SmallFixture());
  const std::string sound = Write("sound.dat", trel::gen::FrameLog(trel::gen::SoundLog(8, 4000)));
  Result r = Run({"report", "--format", "csv", sound});
  EXPECT_EQ(r.code, 0);
  const std::vector<std::string> soundRows = Lines(r.out);
  ASSERT_GT(soundRows.size(), 2u);

  r = Run({"report", "--format=csv", sound, small});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> rows = Lines(r.out);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), soundRows[0]), 1);
  ASSERT_GT(rows.size(), soundRows.size());
  EXPECT_TRUE(std::equal(soundRows.begin(), soundRows.end(), rows.begin()));
  // The small file's rows: its first record, and last the bad code that stopped it.
  EXPECT_EQ(rows[soundRows.size()].rfind("0,0xE002,", 0), 0u) << rows[soundRows.size()];
  EXPECT_EQ(rows.back().rfind("114,0xE06A,", 0), 0u) << rows.back();
}

TEST_F(CliTest, JsonLinesAreOneObjectPerLine) {
  const std::string small = Write("small.dat", SmallFixture());
  const Result r = Run({"report", "--format", "jsonl", small});
  EXPECT_EQ(r.code, 2);
  const std::vector<std::string> rows = Lines(r.out);
  ASSERT_EQ(rows.size(), 6u);  // five records, then the bad code
  for (const std::string& row : rows) {
    EXPECT_EQ(row.front(), '{') << row;
    EXPECT_EQ(row.back(), '}') << row;
  }
  EXPECT_NE(rows[1].find("\"duress\":123456"), std::string::npos) << rows[1];
}

// --- every damaged kind -----------------------------------------------------

class CliDamageTest : public CliTest, public testing::WithParamInterface<trel::gen::DamageCase> {};

TEST_P(CliDamageTest, VerifyPrintsTheLineOrTheBoxAndExits2) {
  const auto& c = GetParam();
  const std::string path = Write("damaged.err", trel::gen::DamagedFile(c.kind, 3));
  const trel::gen::Verdict v = trel::gen::ExpectedVerdict(c.kind, 3);
  const Result r = Run({"verify", path});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Verify data from " + path + "\n" + (v.line.empty() ? "" : v.line + "\n"));
  std::string box = v.message;
  if (const auto crlf = box.find("\r\n"); crlf != std::string::npos) {
    box.replace(crlf, 2, "\n");
  }
  EXPECT_EQ(r.err, box.empty() ? "" : box + "\n");
}

INSTANTIATE_TEST_SUITE_P(AllKinds, CliDamageTest, testing::ValuesIn(trel::gen::AllDamages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, ReportBlockErrorGoesToStderrAndExits2) {
  const std::string path =
      Write("big.dat", trel::gen::EdgeFile(trel::gen::Edge::VerifierLargestBlock, 1));
  const Result r = Run({"report", path});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, kHyphens);
  EXPECT_EQ(r.err, "BlockError (header)\nBlock larger than buffer (4096)\n");
  EXPECT_EQ(Run({"verify", path}).code, 0);
}

// --- paths that cannot be read, several files ---------------------------

TEST_F(CliTest, MissingFileFolderAndDeviceAreNamedOnStderrAndExit1) {
  const std::string missing = (dir_ / "nothing.dat").string();
  for (const char* command : {"verify", "report"}) {
    SCOPED_TRACE(command);
    Result r = Run({command, missing});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: " + missing + ": no such file\n");
    r = Run({command, dir_.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: " + dir_.string() + ": is a directory\n");
    r = Run({command, "/dev/zero"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: /dev/zero: not a regular file\n");
  }
}

TEST_F(CliTest, UnreadableFileIsNamedOnStderrAndExits1) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads a file of mode 000";
  }
  const std::string path = Write("locked.dat", trel::gen::FrameLog(trel::gen::SoundLog(1, 500)));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  for (const char* command : {"verify", "report"}) {
    const Result r = Run({command, path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trelharvo-cli: Cannot open file " + path + "\n");
  }
}

struct ManyCase {
  const char* name;
  std::vector<const char*> files;  // "sound", "damaged", "missing", "blockerror"
  int verifyCode;
  int reportCode;
};

class CliManyFilesTest : public CliTest, public testing::WithParamInterface<ManyCase> {};

// Each file in turn; the exit code is the highest of the files' codes.
TEST_P(CliManyFilesTest, HandlesEachInTurnAndExitsWithTheWorst) {
  const ManyCase& c = GetParam();
  std::vector<std::string> paths;
  std::string expectedVerify;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string kind = c.files[i];
    const std::string name = std::to_string(i) + "-" + kind + ".dat";
    if (kind == "sound") {
      paths.push_back(Write(name, trel::gen::FrameLog(trel::gen::SoundLog(i, 3000))));
      expectedVerify +=
          "Verify data from " + paths.back() + "\n  File Verified ok - took 0 seconds\n";
    } else if (kind == "damaged") {
      paths.push_back(Write(name, trel::gen::DamagedFile(trel::gen::Damage::BadHighCode, 1)));
      expectedVerify += "Verify data from " + paths.back() + "\n  Bad code detected\n";
    } else if (kind == "blockerror") {
      paths.push_back(Write(name, trel::gen::EdgeFile(trel::gen::Edge::VerifierLargestBlock, 2)));
      expectedVerify +=
          "Verify data from " + paths.back() + "\n  File Verified ok - took 0 seconds\n";
    } else {
      paths.push_back((dir_ / name).string());
    }
  }
  std::vector<std::string> args = {"verify"};
  args.insert(args.end(), paths.begin(), paths.end());
  const Result verify = Run(args);
  EXPECT_EQ(verify.code, c.verifyCode);
  EXPECT_EQ(verify.out, expectedVerify);
  args[0] = "report";
  const Result report = Run(args);
  EXPECT_EQ(report.code, c.reportCode);
  std::size_t reports = 0;
  for (std::size_t at = 0; (at = report.out.find(kHyphens, at)) != std::string::npos; ++at) {
    ++reports;
  }
  EXPECT_EQ(reports,
            paths.size() - std::count(c.files.begin(), c.files.end(), std::string_view("missing")));
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, CliManyFilesTest,
    testing::Values(ManyCase{"TwoSound", {"sound", "sound"}, 0, 0},
                    ManyCase{"SoundThenMissing", {"sound", "missing"}, 1, 1},
                    ManyCase{"MissingThenDamaged", {"missing", "damaged"}, 2, 1},
                    ManyCase{"DamagedSoundMissing", {"damaged", "sound", "missing"}, 2, 1},
                    ManyCase{"BlockErrorAndMissing", {"missing", "blockerror", "sound"}, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- usage -----------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* stderrStart;  // "" when standard error stays empty
  const char* stdoutStart;
};

class CliUsageTest : public CliTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, ExitsWithTheCodeAndAShortUsage) {
  const UsageCase& c = GetParam();
  const Result r = Run(c.args);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.err.rfind(c.stderrStart, 0), 0u) << r.err;
  if (*c.stderrStart == '\0') {
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(r.out.rfind(c.stdoutStart, 0), 0u) << r.out;
  if (*c.stdoutStart == '\0') {
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliUsageTest,
    testing::Values(
        UsageCase{"VerifyNoFile",
                  {"verify"},
                  64,
                  "trelharvo-cli verify: no file given\nusage: trelharvo-cli verify FILE...",
                  ""},
        UsageCase{"VerifyUnknownOption",
                  {"verify", "--fast", "x.dat"},
                  64,
                  "trelharvo-cli verify: unknown option '--fast'\nusage:",
                  ""},
        UsageCase{"VerifyTakesNoFormat",
                  {"verify", "--format", "csv", "x.dat"},
                  64,
                  "trelharvo-cli verify: unknown option '--format'\n",
                  ""},
        UsageCase{"VerifyHelp", {"verify", "--help"}, 0, "", "usage: trelharvo-cli verify FILE..."},
        UsageCase{"ReportNoFile",
                  {"report", "--format", "csv"},
                  64,
                  "trelharvo-cli report: no file given\nusage: trelharvo-cli report",
                  ""},
        UsageCase{"ReportFormatWithoutValue",
                  {"report", "x.dat", "--format"},
                  64,
                  "trelharvo-cli report: option '--format' needs a value\n",
                  ""},
        UsageCase{"ReportUnknownFormat",
                  {"report", "--format=xml", "x.dat"},
                  64,
                  "trelharvo-cli report: unknown format 'xml'",
                  ""},
        UsageCase{"ReportHelp", {"report", "-h"}, 0, "", "usage: trelharvo-cli report [--format"},
        UsageCase{"DashDashEndsOptions",
                  {"verify", "--", "--fast"},
                  1,
                  "trelharvo-cli: --fast: no such file\n",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a reader that has gone -------------------------------------------------

TEST_F(CliTest, ClosedPipeEndsQuietly) {
  const std::string path = Write("sound.dat", trel::gen::FrameLog(trel::gen::SoundLog(3, 2000)));
  // More output than any pipe or stream buffer holds.
  std::vector<std::string> args(3000, path);
  args.insert(args.begin(), "verify");
  Result r = Run(args, Streams::ClosedPipe);
  EXPECT_EQ(r.code, 141);
  EXPECT_EQ(r.err, "");

  const std::string big = Write("big.dat", trel::gen::FrameLog(trel::gen::SoundLog(4, 1 << 20)));
  r = Run({"report", "--format", "text", big}, Streams::ClosedPipe);
  EXPECT_EQ(r.code, 141);
  EXPECT_EQ(r.err.find("trelharvo-cli"), std::string::npos) << r.err.substr(0, 200);
}

}  // namespace
