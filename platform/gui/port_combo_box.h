// The port box: an editable list of port names. It offers COM1 to COM8 and
// then the serial ports the system has now, refreshed each time the list
// drops down; a name typed into it is used as typed.
#pragma once

#include <QComboBox>
#include <QStringList>

namespace trel {

class PortComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit PortComboBox(QWidget* parent = nullptr);

  // COM1 to COM8, then `systemPorts` that are not among them.
  static QStringList PortNames(const QStringList& systemPorts);
  // The device paths of the serial ports the system reports.
  static QStringList SystemPorts();

  // Refills the list, keeping the text in the field as it is.
  void Refresh(const QStringList& systemPorts);

  void showPopup() override;
};

}  // namespace trel
