// SPDX-License-Identifier: MIT
// A folder of device links (by default /dev/serial/by-id, which udev makes
// and removes with the first and last device) watched through the kernel's
// file notifications: the owner waits on Fd() in its event loop and calls
// Changes() when it is readable. Nothing is polled.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace trel {

class DeviceFolder {
 public:
  explicit DeviceFolder(std::string folder);
  ~DeviceFolder();
  DeviceFolder(const DeviceFolder&) = delete;
  DeviceFolder& operator=(const DeviceFolder&) = delete;

  // Starts watching. A folder that does not exist yet is waited for from
  // its nearest existing parent. False (and why) when notifications cannot
  // be had at all.
  bool Start(std::string& error);
  // The descriptor to wait on for reading; -1 before Start.
  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::string& Folder() const { return folder_; }
  // Whether the folder itself exists (and is watched) now.
  [[nodiscard]] bool Present() const { return watchingFolder_; }

  struct Change {
    std::vector<std::string> appeared;  // full paths, in name order
    std::vector<std::string> vanished;
  };
  // Reads what the kernel queued and says which entries came and went
  // since the last call (at the first, every entry there is "appeared").
  Change Changes();

 private:
  void Arm();
  std::set<std::string> List() const;

  std::string folder_;
  int fd_ = -1;
  int wd_ = -1;
  bool watchingFolder_ = false;
  std::set<std::string> known_;
};

}  // namespace trel
