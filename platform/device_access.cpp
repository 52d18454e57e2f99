// SPDX-License-Identifier: MIT
#include "platform/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <vector>

#include "core/text/shown_text.h"

namespace trel {
namespace {

// Reads a device node's owner, group and mode, tests the running process against them, and turns
// the result into advice for a user who cannot open it. StatDeviceAccess collects the facts from
// the system; PermissionHint works from those facts alone and makes no system call.
// PermissionHintForDevice chains the two and gives an empty text when the node cannot be looked
// at.
constexpr unsigned kGroupReadWrite = 0060;
constexpr unsigned kOwnerReadWrite = 0600;

QString Shown(const QString& text) { return QString::fromStdString(ShownText(text.toStdString())); }

// The effective group is tested by itself because getgroups need not include it in the
// supplementary list.
bool ProcessHoldsGroup(gid_t gid) {
  if (::getegid() == gid) {
    return true;
  }
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) {
    return false;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  // A failure here returns -1, so the loop bound is got, not n, and no group then matches.
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) {
      return true;
    }
  }
  return false;
}

}  // namespace

QString PermissionHint(const DeviceAccess& access) {
  if (access.accessible) {
    return {};
  }
  const QString device = Shown(access.device);
  const QString group = Shown(access.group);
  const QString owner = Shown(access.owner);
  QString text = QStringLiteral("No permission to use %1.").arg(device);
  // The owner gets the owner's bits alone: a group cannot help.
  if (access.userIsOwner && (access.mode & kOwnerReadWrite) != kOwnerReadWrite) {
    return text + QStringLiteral(" Its mode (%1) lets not even its owner read and write it.")
                      .arg(QStringLiteral("%1").arg(access.mode, 4, 8, QLatin1Char('0')));
  }
  // Both bits must be set: mode 0640 leaves 0040 here, so joining that group would not give write
  // access.
  const bool groupGrants = (access.mode & kGroupReadWrite) == kGroupReadWrite;
  if (groupGrants && !access.group.isEmpty() && access.group != QStringLiteral("root")) {
    if (access.userInGroup) {
      return text;  // the mode bits grant it: something else refuses
    }
    // arg applies to this literal alone, not to text, so a percent sign in the device name is not
    // taken for a marker.
    return text + QStringLiteral(
                      " Its users are the members of the group \"%1\": add your user to it "
                      "(for example: sudo usermod -aG %1 $USER); membership takes effect "
                      "at the next login.")
                      .arg(group);
  }
  const QString who = owner.isEmpty() ? QStringLiteral("its owner")
                                      : QStringLiteral("its owner (\"%1\")").arg(owner);
  return text + QStringLiteral(
                    " Only %1 may use it; an administrator can grant access with a "
                    "udev rule.")
                    .arg(who);
}

std::optional<DeviceAccess> StatDeviceAccess(const QString& device) {
  const QByteArray path = QFile::encodeName(device);
  struct stat st {};
  if (path.isEmpty() || ::stat(path.constData(), &st) != 0) {
    return std::nullopt;
  }
  DeviceAccess access;
  access.device = device;
  // Drops the file type bits: a character device's 020660 becomes 0660.
  access.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  if (const struct passwd* pw = ::getpwuid(st.st_uid); pw != nullptr) {
    access.owner = QString::fromLocal8Bit(pw->pw_name);
  } else {
    access.owner = QString::number(st.st_uid);
  }
  if (const struct group* gr = ::getgrgid(st.st_gid); gr != nullptr) {
    access.group = QString::fromLocal8Bit(gr->gr_name);
  } else {
    access.group = QString::number(st.st_gid);
  }
  access.userIsOwner = ::geteuid() == st.st_uid;
  access.userInGroup = ProcessHoldsGroup(st.st_gid);
  // The kernel is asked instead of the mode bits, so access control lists and root's privileges
  // count too.
  access.accessible = ::access(path.constData(), R_OK | W_OK) == 0;
  return access;
}

QString PermissionHintForDevice(const QString& device) {
  const std::optional<DeviceAccess> access = StatDeviceAccess(device);
  return access ? PermissionHint(*access) : QString();
}

}  // namespace trel
