// SPDX-License-Identifier: MIT
// Whether the user may open a device node, and what to tell a user who may
// not: the open-failure box and the port listing give the same hint.
#pragma once

#include <QString>
#include <optional>

namespace trel {

// What the system says of a device node and of the user asking for it.
struct DeviceAccess {
  QString device;            // the path, as the user named it
  QString owner;             // the owner's user name (or uid)
  QString group;             // the owning group's name (or gid)
  unsigned mode = 0;         // permission bits, e.g. 0660
  bool userIsOwner = false;  // the process runs as the owner
  bool userInGroup = false;  // the process holds the owning group
  bool accessible = false;   // the process may read and write it
};

// The hint for a user who may not open the device; empty when it is
// accessible. Joining the group is advised only where that grants access
// and the group is not root's; otherwise the hint says who may use it and
// that an administrator can grant access with a udev rule.
QString PermissionHint(const DeviceAccess& access);

// The facts of `device` as the running process sees them; empty when it
// cannot be looked at (no such node).
std::optional<DeviceAccess> StatDeviceAccess(const QString& device);

// PermissionHint of StatDeviceAccess; empty when there is nothing to say.
QString PermissionHintForDevice(const QString& device);

}  // namespace trel
