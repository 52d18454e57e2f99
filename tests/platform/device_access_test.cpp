// SPDX-License-Identifier: MIT
// The permission hint of the open-failure box and the port listing, from
// the device's owner, group and mode and the user's standing.
#include "platform/device_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>

namespace trel {
namespace {

// A row gives the device's owner, group and mode, the user's standing, and the tail of the
// expected hint. The body adds the fixed first sentence, so a row with an empty tail still expects
// that sentence.
struct HintCase {
  const char* name;
  const char* owner;
  const char* group;
  unsigned mode;
  bool userIsOwner;
  bool userInGroup;
  const char* hint;  // after "No permission to use /dev/ttyUSB0."
};

class PermissionHintTest : public ::testing::TestWithParam<HintCase> {};

// `accessible` is left at its default here, so the rows count on a fresh DeviceAccess not being
// marked accessible.
TEST_P(PermissionHintTest, AdvisesOnlyWhatGrantsAccess) {
  const HintCase& c = GetParam();
  DeviceAccess access;
  access.device = QStringLiteral("/dev/ttyUSB0");
  access.owner = QString::fromLatin1(c.owner);
  access.group = QString::fromLatin1(c.group);
  access.mode = c.mode;
  access.userIsOwner = c.userIsOwner;
  access.userInGroup = c.userInGroup;
  // Comparing the whole string makes surplus advice fail as well as missing advice.
  EXPECT_EQ(PermissionHint(access).toStdString(),
            std::string("No permission to use /dev/ttyUSB0.") + c.hint);
}

// Fits just the rows whose group is "dialout" and whose group digit holds both read (4) and write
// (2), as 6 and 7 do.
constexpr const char* kJoinDialout =
    " Its users are the members of the group \"dialout\": add your user to it (for example: "
    "sudo usermod -aG dialout $USER); membership takes effect at the next login.";
constexpr const char* kOnlyRoot =
    " Only its owner (\"root\") may use it; an administrator can grant access with a udev rule.";

// In 0640 and 0620 the group digit lacks write or read, so joining would not be enough and the
// owner text is expected. In 0460 the group digit would do, but the system judges an owner by the
// owner digit alone, so the group is no help to them.
INSTANTIATE_TEST_SUITE_P(
    Modes, PermissionHintTest,
    ::testing::Values(
        HintCase{"GroupDialout660", "root", "dialout", 0660, false, false, kJoinDialout},
        HintCase{"GroupDialout670", "root", "dialout", 0670, false, false, kJoinDialout},
        HintCase{"GroupRoot600", "root", "root", 0600, false, false, kOnlyRoot},
        HintCase{"GroupRoot660NeverJoinRoot", "root", "root", 0660, false, false, kOnlyRoot},
        HintCase{"GroupReadOnly640", "root", "dialout", 0640, false, false, kOnlyRoot},
        HintCase{"GroupWriteOnly620", "root", "tty", 0620, false, false, kOnlyRoot},
        HintCase{"OwnedByAnotherUser600", "alice", "alice", 0600, false, false,
                 " Only its owner (\"alice\") may use it; an administrator can grant access "
                 "with a udev rule."},
        HintCase{"InTheGroupYetRefused", "root", "dialout", 0660, false, true, ""},
        HintCase{"OwnerWithoutReadWrite", "me", "me", 0000, true, false,
                 " Its mode (0000) lets not even its owner read and write it."},
        HintCase{"OwnerReadOnlyGroupCannotHelp", "me", "dialout", 0460, true, false,
                 " Its mode (0460) lets not even its owner read and write it."},
        HintCase{"UnknownGroup", "root", "", 0660, false, false, kOnlyRoot}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionHint, NothingToSayWhenAccessible) {
  DeviceAccess access;
  access.device = QStringLiteral("/dev/ttyUSB0");
  access.group = QStringLiteral("root");
  access.accessible = true;
  EXPECT_TRUE(PermissionHint(access).isEmpty());
}

// Control characters come out as a backslash, x and two upper-case hex digits: the newline becomes
// \x0A. The input "\x1bot" is one escape character followed by "ot", since "o" is no hex digit and
// ends the escape.
TEST(PermissionHint, OutsideNamesAreShownEscaped) {
  DeviceAccess access;
  access.device = QStringLiteral("/dev/tty\nUSB0");
  access.owner = QStringLiteral("ro\x1bot");
  access.group = QStringLiteral("x");
  access.mode = 0600;
  EXPECT_EQ(PermissionHint(access).toStdString(),
            "No permission to use /dev/tty\\x0AUSB0. Only its owner (\"ro\\x1Bot\") may use it; "
            "an administrator can grant access with a udev rule.");
}

TEST(StatDeviceAccess, ReadsModeOwnerAndStandingOfARealNode) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("node"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The mode a new file gets depends on the umask, so it is set explicitly. 0640 lets the owner
  // read and write, which `accessible` relies on below.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  const std::optional<DeviceAccess> access = StatDeviceAccess(path);
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->device, path);
  // Equality with 0640 also shows that the file type bits of st_mode are not part of `mode`.
  EXPECT_EQ(access->mode, 0640u);
  EXPECT_TRUE(access->userIsOwner);
  EXPECT_TRUE(access->userInGroup);
  EXPECT_TRUE(access->accessible);
  EXPECT_FALSE(access->owner.isEmpty());
  EXPECT_TRUE(PermissionHintForDevice(path).isEmpty());

  // A missing node gives no value and an empty hint, so a wrong path is not reported as a
  // permission problem.
  EXPECT_FALSE(StatDeviceAccess(dir.filePath(QStringLiteral("none"))).has_value());
  EXPECT_TRUE(PermissionHintForDevice(dir.filePath(QStringLiteral("none"))).isEmpty());
  EXPECT_FALSE(StatDeviceAccess(QString()).has_value());
}

}  // namespace
}  // namespace trel
