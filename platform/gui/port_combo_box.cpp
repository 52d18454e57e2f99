#include "platform/gui/port_combo_box.h"

#include <QLineEdit>
#include <QSerialPortInfo>

namespace trel {

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Typing a name and pressing Enter must not grow the list.
  setInsertPolicy(QComboBox::NoInsert);
  addItems(PortNames({}));
  setCurrentIndex(0);
}

QStringList PortComboBox::PortNames(const QStringList& systemPorts) {
  QStringList names;
  for (int n = 1; n <= 8; ++n) {
    names << QStringLiteral("COM%1").arg(n);
  }
  for (const QString& port : systemPorts) {
    if (!names.contains(port)) {
      names << port;
    }
  }
  return names;
}

QStringList PortComboBox::SystemPorts() {
  QStringList ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    ports << info.systemLocation();
  }
  ports.sort();
  return ports;
}

void PortComboBox::Refresh(const QStringList& systemPorts) {
  const QStringList names = PortNames(systemPorts);
  QStringList now;
  for (int i = 0; i < count(); ++i) {
    now << itemText(i);
  }
  if (now == names) {
    return;
  }
  const QString typed = currentText();
  const int cursor = lineEdit() != nullptr ? lineEdit()->cursorPosition() : 0;
  clear();
  addItems(names);
  const int index = findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
  setCurrentIndex(index);
  setEditText(typed);
  if (lineEdit() != nullptr) {
    lineEdit()->setCursorPosition(cursor);
  }
}

void PortComboBox::showPopup() {
  Refresh(SystemPorts());
  QComboBox::showPopup();
}

}  // namespace trel
