// SPDX-License-Identifier: MIT
#include "cli/simulator/unit.h"

#include <utility>

namespace trel::sim {
namespace {

// Plays the unit's half of the dialogue: received bytes become command lines, each command becomes
// a reply, and long output is drawn afterwards one line at a time. Answer returns short replies
// whole, but for a dump or chatter it only sets up state that NextOutputLine then drains. The
// running dump reads the log in config_ by reference, so it has to be gone before that log is
// replaced or emptied.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kChatter = "-- link check --";
// Not a record code the log may begin with: the stored file verifies damaged.
constexpr std::uint8_t kBadCode = 0x7F;

// Strips blanks only: a tab stays, and the command then matches nothing in Answer.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == ' ') {
    s.remove_suffix(1);
  }
  return s;
}

void AddLine(std::string* reply, std::string_view line) {
  reply->append(line);
  reply->append(kLineEnd);
}

}  // namespace

void CommandAssembler::Feed(std::string_view bytes, std::vector<std::string>* commands) {
  for (const char c : bytes) {
    if (c == '\r') {
      commands->push_back(std::move(partial_));
      // A moved-from string has no guaranteed content, so it is emptied before the next line
      // gathers. A lone CR still yields an empty command.
      partial_.clear();
    } else if (c != '\n' && partial_.size() < kMaxCommand) {
      partial_.push_back(c);
    }
  }
}

Unit::Unit(UnitConfig config) : config_(std::move(config)) {
  TakeLog(config_.freshLog ? config_.freshLog() : std::move(config_.log));
}

void Unit::TakeLog(Bytes log) {
  config_.log = std::move(log);
  // Done here so that a log made anew for "@ls" carries the bad code too; an empty log has no
  // first byte to change.
  if (config_.faults.Has(Fault::BadCode) && !config_.log.empty()) {
    config_.log[0] = kBadCode;
  }
}

std::string Unit::StatsLine() const {
  const std::size_t size = config_.log.size();
  const std::uint64_t announced =
      config_.faults.Has(Fault::Announce) ? config_.faults.announce : size;
  const std::string bytes = "Bytes: " + std::to_string(announced);
  // Counted from the real size even under Announce: 40 bytes announced as 100 give "Bytes: 100,
  // Recs :3".
  const std::string recs = ", Recs :" + std::to_string(DumpLineCount(size));
  if (config_.faults.Has(Fault::StatsMarkersSwapped)) {
    return recs + " " + bytes;
  }
  return bytes + recs;
}

// Lines a reply may be preceded by that the download has to read past:
// none starts with a digit or holds both stats markers.
void Unit::AddNoise(std::string* reply, std::string_view text) const {
  if (config_.faults.Has(Fault::Noise)) {
    AddLine(reply, text);
  }
}

std::string Unit::Answer(std::string_view raw) {
  // Comes before the empty-command return, so a bare CR stops a dump too. Chatter is not reset
  // here.
  dump_.reset();
  const std::string_view command = Trim(raw);
  std::string reply;
  if (command.empty()) {
    return reply;
  }
  if (command == "@o 0" && config_.faults.Has(Fault::EndlessChatter)) {
    chattering_ = true;
  }
  if (command == "@o 0" || command == "@om 0" || command == ".d d msk 0") {
    AddNoise(&reply, kChatter);
    AddLine(&reply, "OK");
  } else if (command == "@ls") {
    if (config_.freshLog && !cleared_) {
      TakeLog(config_.freshLog());
    }
    if (config_.faults.Has(Fault::NoStatsReply)) {
      return reply;
    }
    AddNoise(&reply, "Bytes: counting");
    AddNoise(&reply, ", Recs : pending");
    AddLine(&reply, StatsLine());
  } else if (command == ".cd 1 ta") {
    if (config_.faults.Has(Fault::NoIdReply)) {
      return reply;
    }
    AddNoise(&reply, "TA unit");
    AddNoise(&reply, "");
    AddLine(&reply, "OK");
    AddLine(&reply, std::to_string(config_.unitId) + " TA");
  } else if (command == "@ld") {
    AddNoise(&reply, "");
    dump_.emplace(config_.log, config_.faults);
  } else if (command == "@c1") {
    config_.log.clear();
    cleared_ = true;
    AddNoise(&reply, kChatter);
    AddLine(&reply, "OK");
  } else {
    AddLine(&reply, "Unknown command");
  }
  return reply;
}

bool Unit::NextOutputLine(std::string* line) {
  // A dump that ends in this call falls through, so pending chatter follows at once.
  if (dump_ && !dump_->Next(line)) {
    dump_.reset();
  }
  if (dump_) {
    line->append(kLineEnd);
    return true;
  }
  if (chattering_) {
    line->assign(kChatter);
    line->append(kLineEnd);
    return true;
  }
  return false;
}

}  // namespace trel::sim
