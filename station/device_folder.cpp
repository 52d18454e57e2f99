// SPDX-License-Identifier: MIT
#include "station/device_folder.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace trel {
namespace {

// Entries coming and going, and the folder itself going or being replaced.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;
// A parent, while the folder is not there: something made in it.
constexpr std::uint32_t kParentEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

DeviceFolder::DeviceFolder(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') {
    folder_.pop_back();
  }
}

DeviceFolder::~DeviceFolder() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool DeviceFolder::Start(std::string& error) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    error = std::string("cannot watch for devices: ") + std::strerror(errno);
    return false;
  }
  Arm();
  if (wd_ < 0) {
    error = folder_ + ": cannot watch it or any folder above it: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Watches the folder when it is there, else the nearest parent that is.
void DeviceFolder::Arm() {
  if (wd_ >= 0) {
    ::inotify_rm_watch(fd_, wd_);
    wd_ = -1;
  }
  watchingFolder_ = false;
  wd_ = ::inotify_add_watch(fd_, folder_.c_str(), kFolderEvents);
  if (wd_ >= 0) {
    watchingFolder_ = true;
    return;
  }
  std::string parent = folder_;
  while (wd_ < 0 && parent != "/" && parent != ".") {
    parent = ParentOf(parent);
    if (IsFolder(parent)) {
      wd_ = ::inotify_add_watch(fd_, parent.c_str(), kParentEvents);
    }
  }
  // The folder may have come between the two tries.
  if (wd_ >= 0 && IsFolder(folder_)) {
    Arm();
  }
}

std::set<std::string> DeviceFolder::List() const {
  std::set<std::string> names;
  if (!watchingFolder_) {
    return names;
  }
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") {
      names.insert(folder_ + "/" + name);
    }
  }
  ::closedir(dir);
  return names;
}

DeviceFolder::Change DeviceFolder::Changes() {
  bool rearm = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      break;  // EAGAIN: all read
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->wd != wd_) {
        continue;  // a watch given up before (its IN_IGNORED), or an overflow: the list says all
      }
      // The folder went or was replaced; or, watched from above, something
      // came that may be it or lead to it.
      if (!watchingFolder_ || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        rearm = true;
      }
    }
  }
  if (rearm || (watchingFolder_ && !IsFolder(folder_))) {
    Arm();
  }
  std::set<std::string> now = List();
  Change change;
  for (const std::string& path : now) {
    if (known_.count(path) == 0) {
      change.appeared.push_back(path);
    }
  }
  for (const std::string& path : known_) {
    if (now.count(path) == 0) {
      change.vanished.push_back(path);
    }
  }
  known_ = std::move(now);
  return change;
}

}  // namespace trel
