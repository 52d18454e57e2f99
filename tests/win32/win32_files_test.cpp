// SPDX-License-Identifier: MIT
// The Win32 files behind the core's interfaces, on real files: the rename
// that never replaces, UTF-8 names through to the system, reads at places
// and in order on one handle, and the default upload root.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_files.h"
#include "platform/win32_text.h"
#include "tests/support/files.h"

namespace trel {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempDir;

std::string Utf8Path(const fs::path& path) { return Utf8FromWide(path.wstring()); }

void WriteAll(PosixFileSystem& files, const std::string& path, const std::string& text) {
  std::unique_ptr<OutputFile> out = files.CreateNew(path);
  ASSERT_EQ(out->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            text.size());
  ASSERT_TRUE(out->Sync());
  ASSERT_TRUE(out->Close());
}

std::string ReadAll(PosixFileSystem& files, const std::string& path) {
  std::unique_ptr<InputFile> in = files.OpenRead(path);
  std::array<std::uint8_t, 64> buffer{};
  const std::size_t n = in->Read(buffer);
  return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(Win32Files, RenameNeverReplacesAnEarlierFile) {
  TempDir dir;
  PosixFileSystem files;
  const std::string tmp = Utf8Path(dir / "0000000001.tmp");
  const std::string dat = Utf8Path(dir / "0000000001.dat");
  WriteAll(files, dat, "earlier");
  WriteAll(files, tmp, "later");
  EXPECT_FALSE(files.RenameNoReplace(tmp, dat));
  EXPECT_EQ(ReadAll(files, dat), "earlier");
  EXPECT_EQ(ReadAll(files, tmp), "later");

  const std::string other = Utf8Path(dir / "0000000002.dat");
  EXPECT_TRUE(files.RenameNoReplace(tmp, other));
  EXPECT_FALSE(files.FileExists(tmp));
  EXPECT_EQ(ReadAll(files, other), "later");
  EXPECT_TRUE(files.SyncFolder(Utf8Path(dir.path())));
}

TEST(Win32Files, CreateNewRefusesAnExistingName) {
  TempDir dir;
  PosixFileSystem files;
  const std::string path = Utf8Path(dir / "a.dat");
  WriteAll(files, path, "first");
  try {
    files.CreateNew(path);
    FAIL() << "an existing file was opened for writing";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file ", 0), 0U) << e.what();
  }
  EXPECT_EQ(ReadAll(files, path), "first");
}

TEST(Win32Files, Utf8NamesReachTheSystemAsTyped) {
  TempDir dir;
  PosixFileSystem files;
  // Folders made at every level, with both separators.
  const std::string root = Utf8Path(dir.path()) +
                           "\\Gr\xc3\xb6\xc3\x9f"
                           "e/\xe6\x97\xa5\xe6\x9c\xac";
  files.CreateFolders(root + "/UploadData\\17/2026");
  const std::string path = root + "/UploadData/17/2026/\xc3\xa9t\xc3\xa9.dat";
  WriteAll(files, path, "caf\xc3\xa9");
  EXPECT_TRUE(files.FileExists(path));
  EXPECT_EQ(ReadAll(files, path), "caf\xc3\xa9");
  // The system holds the name as UTF-16 of the same characters.
  const fs::path wide = dir.path() / L"Gr\u00f6\u00dfe" / L"\u65e5\u672c" / L"UploadData" / L"17" /
                        L"2026" / L"\u00e9t\u00e9.dat";
  EXPECT_TRUE(fs::exists(wide));
  EXPECT_EQ(ReadText(wide), "caf\xc3\xa9");
}

TEST(Win32Files, OpenReadSaysWhatIsWrong) {
  TempDir dir;
  PosixFileSystem files;
  struct Case {
    const char* name;
    std::string path;
    std::string ending;
  };
  const std::vector<Case> cases = {
      {"Folder", Utf8Path(dir.path()), ": Is a directory"},
      // The system's words, whichever they are ("File not found" under Wine).
      {"Missing", Utf8Path(dir / "none.dat"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      files.OpenRead(c.path);
      FAIL() << "opened";
    } catch (const PlatformError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("Cannot open file ", 0), 0U) << text;
      EXPECT_TRUE(text.ends_with(c.ending)) << text;
      EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
      EXPECT_GT(text.size(), c.path.size() + 20) << text;
    }
  }
}

TEST(Win32Files, ReadsAtPlacesLeaveTheReadInOrderWhereItWas) {
  TempDir dir;
  PosixFileSystem files;
  const std::string path = Utf8Path(dir / "f.dat");
  WriteAll(files, path, "0123456789");
  FileFacts facts;
  std::unique_ptr<InputFile> in = files.OpenRead(path, &facts);
  EXPECT_EQ(facts.bytes, 10U);
  EXPECT_GT(facts.mtimeNs, 1'600'000'000'000'000'000);  // after 2020, in ns since 1970
  EXPECT_EQ(in->SharedSize(), std::optional<std::uint64_t>(10));
  std::array<std::uint8_t, 3> three{};
  ASSERT_EQ(in->Read(three), 3U);
  EXPECT_EQ(std::string(three.begin(), three.end()), "012");
  ASSERT_EQ(in->ReadAt(7, three), 3U);
  EXPECT_EQ(std::string(three.begin(), three.end()), "789");
  ASSERT_EQ(in->Read(three), 3U);
  EXPECT_EQ(std::string(three.begin(), three.end()), "345");
  in->Seek(8);
  EXPECT_EQ(in->Read(three), 2U);  // the end: a short read, no error
  EXPECT_EQ(in->Read(three), 0U);
}

TEST(Win32Files, UploadRootFaultNamesAFolderThatCannotTakeTheData) {
  TempDir dir;
  PosixFileSystem files;
  // Missing folders are made by the download: none is a fault.
  EXPECT_EQ(UploadRootFault(Utf8Path(dir / "not" / "yet")), "");
  EXPECT_EQ(UploadRootFault(Utf8Path(dir.path()) + "\\"), "");
  // A file where UploadData (or a folder above it) should be.
  WriteAll(files, Utf8Path(dir / "plain"), "x");
  const std::string fault = UploadRootFault(Utf8Path(dir / "plain" / "deeper"));
  EXPECT_EQ(fault.rfind("Cannot write to folder " + Utf8Path(dir / "plain"), 0), 0U) << fault;
}

TEST(Win32Files, UploadRootIsTheProgramsFolderWhenWritable) {
  const std::string exe = ExecutableFolder();
  EXPECT_TRUE(fs::is_directory(fs::path(WideFromUtf8(exe)))) << exe;
  // The tests run from the build folder, which is ours to write.
  EXPECT_EQ(DefaultUploadRoot(), exe);
  // The probe leaves nothing behind.
  EXPECT_FALSE(fs::exists(fs::path(WideFromUtf8(exe)) / ".trelharvo-write-test"));
}

}  // namespace
}  // namespace trel
