// SPDX-License-Identifier: MIT
// trelharvo-cli archive [--upload-root DIR] [--format text|csv|jsonl]
// [--jobs N]: one row per data file under DIR/UploadData, each verified.
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/config_option.h"
#include "cli/options.h"
#include "cli/readers_io.h"
#include "core/datafile/archive.h"
#include "platform/archive_files.h"
#include "platform/posix_files.h"

namespace trel::cli {

namespace {

// An absent option gives 0, a value no typed number can produce because a typed 0 is refused. So
// "8" gives 8, while "0" and "2000" give nullopt, which the caller turns into a usage error.
std::optional<unsigned> ParseJobs(const std::optional<std::string>& text) {
  if (!text) {
    return 0u;
  }
  const std::optional<std::uint64_t> jobs = ParseWholeNumber(*text, 1024);
  if (!jobs || *jobs == 0) {
    return std::nullopt;
  }
  return static_cast<unsigned>(*jobs);
}

}  // namespace

int RunArchive(const Invocation& args) {
  const std::optional<Config> config = LoadCommandConfig(args);
  if (!config) {
    return kExitUsage;
  }
  // The command line wins over the configuration file. An empty name from either one is refused
  // below, and the default root is used only when neither names a folder.
  std::optional<std::string> root = args.Value("upload-root");
  if (!root) {
    root = config->uploadRoot;
  }
  if (root && root->empty()) {
    return args.UsageError("--upload-root needs a folder");
  }
  const std::optional<unsigned> jobs = ParseJobs(args.Value("jobs"));
  if (!jobs) {
    return args.UsageError("--jobs needs a whole number from 1 to 1024");
  }
  PrepareOutput();
  SurveyOptions options;
  options.jobs = *jobs;
  const ArchiveListing listing = ListArchive(root.value_or(DefaultUploadRoot()), options);
  // Checked before any module exists, so a missing folder leaves no header or empty table on
  // standard output.
  if (!listing.scan.found) {
    WriteError(listing.scan.uploadData + ": no such folder");
    return kExitFailure;
  }
  // A folder that cannot be opened does not end the listing: it gets an error line here, its
  // number goes to the module below, and the exit code stays the one the listing worked out.
  for (const SkippedFolder& folder : listing.scan.skipped) {
    WriteError("cannot open folder " + folder.path + ": " + folder.why);
  }
  StandardSink sink;
  const std::string format = args.ValueOrDefault("format");
  const UnitNames& names = config->unitNames;
  // Any format other than csv and jsonl ends up as the table.
  const std::unique_ptr<ArchiveModule> module = format == "csv" ? MakeArchiveCsv(sink, names)
                                                : format == "jsonl"
                                                    ? MakeArchiveJsonLines(sink, names)
                                                    : MakeArchiveTable(sink, names);
  return FinishOutput(listing.exitCode, [&] {
    module->Begin();
    for (const ArchiveEntry& entry : listing.entries) {
      module->Record(entry);
    }
    module->Skipped(listing.scan.skipped.size());
    module->End();
  });
}

}  // namespace trel::cli
