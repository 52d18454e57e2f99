// SPDX-License-Identifier: MIT
// The port box: an editable list of port names. It offers COM1 to COM8 and
// then the serial ports the system has now, by their short names (ttyUSB0),
// refreshed each time the list drops down; a name typed into it is used as
// typed. The dropped-down list shows each port's description beside its
// name, and the box's tooltip the device and description of the port named.
#pragma once

#include <QComboBox>
#include <QList>
#include <QString>

class QSerialPortInfo;

namespace trel {

// A port as the box offers it.
struct PortEntry {
  QString name;         // what goes into the box: "COM1", "ttyUSB0"
  QString device;       // "/dev/ttyS0", "/dev/ttyUSB0"
  QString description;  // "FT232R USB UART (A1B2C3)"; may be empty
  friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

class PortComboBox : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int kDeviceRole = Qt::UserRole;
  static constexpr int kDescriptionRole = Qt::UserRole + 1;

  explicit PortComboBox(QWidget* parent = nullptr);

  // COM1 to COM8, then the `detected` ports that are not among them. A COM
  // name takes the description of a detected port on its device.
  static QList<PortEntry> Entries(const QList<PortEntry>& detected);
  // The serial ports the system reports, by name.
  static QList<PortEntry> DetectedPorts();
  // "FT232R USB UART (A1B2C3)": the description, else the manufacturer,
  // with the serial number in brackets when there is one.
  static QString DescribePort(const QString& description, const QString& manufacturer,
                              const QString& serialNumber);
  // The device a name in the box opens: COMn as the serial component maps
  // it, a bare name under /dev, a path as it is.
  static QString DevicePath(const QString& name);

  // Refills the list, keeping the text in the field as it is.
  void Refresh(const QList<PortEntry>& detected);

  void showPopup() override;

 private:
  void UpdateToolTip();
  void FitPopupWidth();
};

}  // namespace trel
