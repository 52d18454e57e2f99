// SPDX-License-Identifier: MIT
#include "platform/comm32.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/text/shown_text.h"

namespace trel {
namespace {

constexpr const char* kErrOpen = "Error opening com port";
constexpr const char* kErrNotComm = "File handle is not a comm handle. ";
constexpr const char* kErrAlreadyOpen = "Already have a comm file open";
constexpr int kCloseDrainMs = 100;

QSerialPort::Parity ToQtParity(char parity) {
  switch (parity) {
    case 'e':
    case 'E':
      return QSerialPort::EvenParity;
    case 'o':
    case 'O':
      return QSerialPort::OddParity;
    case 'm':
    case 'M':
      return QSerialPort::MarkParity;
    case 's':
    case 'S':
      return QSerialPort::SpaceParity;
    default:
      return QSerialPort::NoParity;
  }
}

QSerialPort::StopBits ToQtStopBits(std::int32_t stopBits) {
  switch (stopBits) {
    case 2:
      return QSerialPort::TwoStop;
    case 15:  // one and a half, as tenths
      return QSerialPort::OneAndHalfStop;
    default:
      return QSerialPort::OneStop;
  }
}

QSerialPort::FlowControl ToQtFlow(THandshaking handshaking) {
  switch (handshaking) {
    case THandshaking::hsXonXoff:
      return QSerialPort::SoftwareControl;
    case THandshaking::hsRtsCts:
      return QSerialPort::HardwareControl;
    case THandshaking::hsDtrDsr:  // not offered by the driver interface; runs unguarded
    case THandshaking::hsNone:
      break;
  }
  return QSerialPort::NoFlowControl;
}

// The lock file QSerialPort takes for a device: LCK.. plus the port name
// (the path below /dev, slashes as underscores) in the first usable lock
// folder. Returns the holder's pid when such a file names a live process.
qint64 FindLockHolder(const QString& device, QString* app) {
  QString name = device;
  if (name.startsWith(QStringLiteral("/dev/"))) {
    name = name.mid(5);
  }
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QStringList folders = {
      QStringLiteral("/var/lock"),       QStringLiteral("/run/lock"),
      QStringLiteral("/etc/locks"),      QStringLiteral("/var/spool/locks"),
      QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
  for (const QString& folder : folders) {
    const QString path = folder + QStringLiteral("/LCK..") + name;
    if (!QFileInfo::exists(path)) {
      continue;
    }
    QLockFile lock(path);
    qint64 pid = 0;
    QString host;
    QString appName;
    if (lock.getLockInfo(&pid, &host, &appName) && pid > 0) {
      // A lock file whose process has gone (killed before it could remove
      // it) holds nothing: opening the port takes it over as stale.
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        continue;
      }
      if (app != nullptr) {
        *app = appName;
      }
      return pid;
    }
  }
  return 0;
}

// The process holding an flock on the device, from the kernel's table of
// locks (/proc/locks: "N: FLOCK ADVISORY WRITE pid major:minor:inode ...").
qint64 FindFlockHolder(const QString& device, QString* app) {
  struct stat st {};
  if (::stat(QFile::encodeName(device).constData(), &st) != 0) {
    return 0;
  }
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    qint64 pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK" ||
        !(fields >> mode >> access >> pid >> where)) {
      continue;  // other kinds of lock, and the "->" lines of those waiting
    }
    if (where != id || pid <= 0) {
      continue;
    }
    if (app != nullptr) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
      if (comm.open(QIODevice::ReadOnly)) {
        *app = QString::fromLocal8Bit(comm.readAll().trimmed());
      }
    }
    return pid;
  }
  return 0;
}

}  // namespace

QString MissingPortText(const QStringList& portsFound) {
  if (portsFound.isEmpty()) {
    return QStringLiteral("No such port. No serial ports found.");
  }
  return QStringLiteral("No such port. Ports found: %1").arg(portsFound.join(QStringLiteral(", ")));
}

QString OpenFailureDetailText(const OpenFailureFacts& facts) {
  if (!facts.exists) {
    return MissingPortText(facts.portsFound);
  }
  if (!facts.access.accessible) {
    return PermissionHint(facts.access);
  }
  const QString device = QString::fromStdString(ShownText(facts.device.toStdString()));
  if (facts.lockHolderPid > 0) {
    QString holder = QStringLiteral("process %1").arg(facts.lockHolderPid);
    if (!facts.lockHolderApp.isEmpty()) {
      holder = QStringLiteral("%1 (%2)").arg(
          QString::fromStdString(ShownText(facts.lockHolderApp.toStdString())), holder);
    }
    return QStringLiteral("%1 is in use by another program: %2. Close it and try again.")
        .arg(device, holder);
  }
  return QStringLiteral("%1 is in use by another program. Close it and try again.").arg(device);
}

OpenFailureFacts GatherOpenFailureFacts(const QString& device) {
  OpenFailureFacts facts;
  facts.device = device;
  const std::optional<DeviceAccess> access = StatDeviceAccess(device);
  facts.exists = access.has_value();
  if (!facts.exists) {
    return facts;
  }
  facts.access = *access;
  if (facts.access.accessible) {
    facts.lockHolderPid = FindLockHolder(device, &facts.lockHolderApp);
    if (facts.lockHolderPid == 0) {
      facts.lockHolderPid = FindFlockHolder(device, &facts.lockHolderApp);
    }
  }
  return facts;
}

TComm32::TComm32(QObject* parent) : QObject(parent) {}

TComm32::~TComm32() {
  // Released here, not by ~QObject, so that nothing it signals on closing
  // reaches a half-destroyed component.
  if (port_ != nullptr) {
    port_->disconnect(this);
    delete port_;
  }
}

QString TComm32::DeviceForPortName(const QString& name) {
  // Names as the other platform spells them: COM1 is the first serial port.
  if (name.size() > 3 && name.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive)) {
    bool ok = false;
    const QString digits = name.mid(3);
    const bool allDigits =
        std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
    const uint n = digits.toUInt(&ok);
    if (allDigits && ok && n >= 1) {
      return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
  }
  return name;
}

void TComm32::SetLineSettings(const LineSettings& settings) {
  BaudRate = settings.BaudRate;
  DataBits = settings.DataBits;
  Handshaking = settings.Handshaking;
  Parity = settings.Parity;
  ReadInterval = settings.ReadInterval;
}

bool TComm32::IsOpen() const { return port_ != nullptr && port_->isOpen() && !failed_; }

void TComm32::FailOpen(const char* text, const QString& detail, bool busy) {
  openFailureDetail_ = detail;
  openFailedBusy_ = busy;
  opening_ = false;
  if (port_ && port_->isOpen()) {
    port_->close();
  }
  throw ECommsError(text);
}

QString TComm32::DescribeOpenFailure(const QString& device, int error) const {
  OpenFailureFacts facts = GatherOpenFailureFacts(device);
  if (!facts.exists) {
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
      facts.portsFound << info.portName();
    }
    return OpenFailureDetailText(facts);
  }
  if (error != QSerialPort::PermissionError) {
    return {};
  }
  return OpenFailureDetailText(facts);
}

bool TComm32::HeldElsewhere(const QString& device, int error) {
  // The device is there and ours to use, yet the open was refused: another
  // program holds it (its lock file, or the kernel's exclusive mode).
  if (error != QSerialPort::PermissionError) {
    return false;
  }
  const std::optional<DeviceAccess> access = StatDeviceAccess(device);
  return access && access->accessible;
}

bool TComm32::OpenPort() {
  if (port_ && port_->isOpen()) {
    if (!failed_) {
      throw ECommsError(kErrAlreadyOpen);
    }
    // A port that failed and waits for its queued close may be opened anew.
    port_->close();
  }
  openFailureDetail_.clear();
  openFailedBusy_ = false;
  failed_ = false;
  const QString device = DeviceForPortName(CommPort);
  if (device.isEmpty()) {
    FailOpen(kErrOpen, DescribeOpenFailure(device, QSerialPort::DeviceNotFoundError));
  }

  if (!port_) {
    port_ = new QSerialPort(this);
    connect(port_, &QSerialPort::readyRead, this, &TComm32::HandleReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { HandleError(static_cast<int>(e)); });
  }
  port_->setPortName(device);
  port_->setBaudRate(BaudRate);
  port_->setDataBits(static_cast<QSerialPort::DataBits>(std::clamp(DataBits, 5, 8)));
  port_->setParity(ToQtParity(Parity));
  port_->setStopBits(ToQtStopBits(StopBits));
  port_->setFlowControl(ToQtFlow(Handshaking));
  // Every readyRead takes all that is there, so Qt's buffer need not be
  // bounded; the receive FIFO downstream has its own limit.
  port_->setReadBufferSize(0);

  opening_ = true;
  if (!port_->open(QIODevice::ReadWrite)) {
    const QSerialPort::SerialPortError error = port_->error();
    port_->clearError();
    if (error == QSerialPort::UnsupportedOperationError) {
      FailOpen(kErrNotComm, {});
    }
    FailOpen(kErrOpen, DescribeOpenFailure(device, error), HeldElsewhere(device, error));
  }
  // The device is this component's alone while it is open: an flock,
  // which every program of ours takes (and root cannot pass by), and the
  // kernel's exclusive mode, which refuses any further opening but root's.
  const int fd = static_cast<int>(port_->handle());
  if (fd >= 0) {
    // A file system without flock (ENOLCK) leaves the port unlocked, as before.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      port_->close();
      port_->clearError();
      FailOpen(kErrOpen, DescribeOpenFailure(device, QSerialPort::PermissionError), true);
    }
    (void)::ioctl(fd, TIOCEXCL);
  }
  // Settings the driver refused after the open: not a serial port.
  if (port_->baudRate() != BaudRate || !port_->setBaudRate(BaudRate)) {
    port_->clearError();
    FailOpen(kErrNotComm, {});
  }
  // Modem lines on where the device has them; a pseudo-terminal has none.
  if (Handshaking != THandshaking::hsRtsCts) {
    port_->setRequestToSend(true);
  }
  port_->setDataTerminalReady(true);
  // What the driver held from before this opening belongs to someone else.
  port_->clear(QSerialPort::Input);
  port_->clearError();
  opening_ = false;
  ++session_;
  return true;
}

void TComm32::ClosePort() {
  if (!port_ || !port_->isOpen()) {
    failed_ = false;
    return;
  }
  if (!failed_) {
    // Hand the driver what is still queued here (the closing command goes
    // out just before the close); give up when the driver takes nothing.
    while (port_->bytesToWrite() > 0 && port_->waitForBytesWritten(kCloseDrainMs)) {
    }
  }
  port_->close();
  port_->clearError();
  failed_ = false;
}

bool TComm32::WriteBytes(const std::uint8_t* data, std::uint16_t count) {
  if (!IsOpen()) {
    return false;
  }
  if (count == 0) {
    return true;
  }
  const qint64 queued = port_->write(reinterpret_cast<const char*>(data), count);
  return queued == count;
}

void TComm32::HandleReadyRead() {
  if (!IsOpen()) {
    return;
  }
  const QByteArray bytes = port_->readAll();
  const std::uint32_t session = session_;
  for (qsizetype at = 0; at < bytes.size(); at += kMaxChunk) {
    // The handler may close the port; what came after belongs to no one.
    if (session != session_ || !IsOpen() || !OnReceiveData) {
      return;
    }
    const auto length =
        static_cast<std::uint16_t>(std::min<qsizetype>(kMaxChunk, bytes.size() - at));
    OnReceiveData(reinterpret_cast<const std::uint8_t*>(bytes.constData() + at), length);
  }
}

void TComm32::HandleError(int error) {
  if (opening_ || failed_ || error == QSerialPort::NoError || error == QSerialPort::TimeoutError ||
      !port_ || !port_->isOpen()) {
    return;
  }
  // A gone device keeps reporting; stop at the first report. The close is
  // queued because QSerialPort is still inside its own notification.
  failed_ = true;
  const QString reason = port_->errorString();
  const std::uint32_t session = session_;
  QMetaObject::invokeMethod(
      this,
      [this, session] {
        if (session == session_ && failed_ && port_ && port_->isOpen()) {
          port_->close();
          port_->clearError();
        }
      },
      Qt::QueuedConnection);
  emit PortFailed(reason);
}

}  // namespace trel
