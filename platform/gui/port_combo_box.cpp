// SPDX-License-Identifier: MIT
#include "platform/gui/port_combo_box.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSerialPortInfo>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/comm32.h"

namespace trel {

namespace {

// Keeps an editable combo box filled with port names, each item carrying its device and
// description in two extra data roles. DetectedPorts reads the system's ports, Entries merges them
// with the fixed COM names, and Refresh rebuilds the items only when that result differs from what
// the box holds. The roles feed the delegate, which widens the drawn text, and UpdateToolTip,
// which runs on each text change. Opening the list runs the same path again before it is shown.
const QString kDash = QStringLiteral(" \u2014 ");

// Draws "name — description" in the dropped-down list; the item's text, and
// so what a choice puts into the box, stays the name.
class PortItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Both painting and sizeHint() take their text from here, so the width measured in FitPopupWidth
  // includes the description.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString description = index.data(PortComboBox::kDescriptionRole).toString();
    if (!description.isEmpty()) {
      option->text += kDash + description;
    }
  }
};

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Typing a name and pressing Enter must not grow the list.
  setInsertPolicy(QComboBox::NoInsert);
  // The view does not take ownership of a delegate; the box does, as its parent.
  setItemDelegate(new PortItemDelegate(this));
  connect(this, &QComboBox::currentTextChanged, this, [this] { UpdateToolTip(); });
  Refresh(DetectedPorts());
  // Refresh puts back the text it found, here an empty one, so the first entry has to be chosen
  // afterwards.
  setCurrentIndex(0);
  UpdateToolTip();
}

QList<PortEntry> PortComboBox::Entries(const QList<PortEntry>& detected) {
  QList<PortEntry> entries;
  for (int n = 1; n <= 8; ++n) {
    const QString name = QStringLiteral("COM%1").arg(n);
    PortEntry entry{name, DevicePath(name), {}};
    for (const PortEntry& port : detected) {
      // COM names are matched by device path, not by name; if several detected ports share the
      // device, the last one's description stays.
      if (port.device == entry.device) {
        entry.description = port.description;
      }
    }
    entries << entry;
  }
  for (const PortEntry& port : detected) {
    // This test is by name, so a port that lent its description to a COM entry is still listed
    // under its own name, while a name detected twice is added once.
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [&](const PortEntry& e) { return e.name == port.name; });
    if (!listed) {
      entries << port;
    }
  }
  return entries;
}

QString PortComboBox::DescribePort(const QString& description, const QString& manufacturer,
                                   const QString& serialNumber) {
  QString text = description.isEmpty() ? manufacturer : description;
  if (!serialNumber.isEmpty()) {
    // Brackets are used only after other text: "UART" with serial "A1" gives "UART (A1)", but "A1"
    // alone stays "A1".
    text += text.isEmpty() ? serialNumber : QStringLiteral(" (%1)").arg(serialNumber);
  }
  return text;
}

QList<PortEntry> PortComboBox::DetectedPorts() {
  QList<PortEntry> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    ports << PortEntry{info.portName(), info.systemLocation(),
                       DescribePort(info.description(), info.manufacturer(), info.serialNumber())};
  }
  // The names compare as text, so ttyUSB10 comes before ttyUSB2. The fixed order also keeps
  // Refresh from seeing a change when only the reported order differs.
  std::sort(ports.begin(), ports.end(),
            [](const PortEntry& a, const PortEntry& b) { return a.name < b.name; });
  return ports;
}

QString PortComboBox::DevicePath(const QString& name) {
  QString device = TComm32::DeviceForPortName(name);
  // An empty name stays empty instead of turning into "/dev/", and absolute or explicitly relative
  // paths pass unchanged.
  if (device.isEmpty() || device.startsWith(QLatin1Char('/')) ||
      device.startsWith(QStringLiteral("./")) || device.startsWith(QStringLiteral("../"))) {
    return device;
  }
  // QSerialPort opens a bare name under /dev.
  return QStringLiteral("/dev/") + device;
}

void PortComboBox::Refresh(const QList<PortEntry>& detected) {
  const QList<PortEntry> entries = Entries(detected);
  QList<PortEntry> now;
  for (int i = 0; i < count(); ++i) {
    now << PortEntry{itemText(i), itemData(i, kDeviceRole).toString(),
                     itemData(i, kDescriptionRole).toString()};
  }
  // Leaving an unchanged list alone keeps the current item and the field untouched.
  if (now == entries) {
    return;
  }
  const QString typed = currentText();
  const int cursor = lineEdit() != nullptr ? lineEdit()->cursorPosition() : 0;
  {
    // clear() and the refill would otherwise emit currentTextChanged for passing states; the
    // tooltip is therefore updated by hand at the end.
    const QSignalBlocker quiet(this);
    clear();
    for (const PortEntry& entry : entries) {
      addItem(entry.name);
      setItemData(count() - 1, entry.device, kDeviceRole);
      setItemData(count() - 1, entry.description, kDescriptionRole);
    }
    // A text not in the list gives index -1, which selects nothing. Selecting changes the field
    // too, so the typed text is restored after it, and the cursor after that.
    setCurrentIndex(findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive));
    setEditText(typed);
  }
  if (lineEdit() != nullptr) {
    lineEdit()->setCursorPosition(cursor);
  }
  FitPopupWidth();
  UpdateToolTip();
}

void PortComboBox::UpdateToolTip() {
  const QString text = currentText();
  if (text.isEmpty()) {
    setToolTip(QString());
    return;
  }
  int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // A listed name uses its stored device; other text is resolved as a typed name or path, and the
  // loop below then looks for the first item on that device.
  const QString device = index >= 0 ? itemData(index, kDeviceRole).toString() : DevicePath(text);
  if (index < 0) {
    // A typed path of a listed port: say what it is.
    for (int i = 0; i < count() && index < 0; ++i) {
      if (itemData(i, kDeviceRole).toString() == device) {
        index = i;
      }
    }
  }
  const QString description = index >= 0 ? itemData(index, kDescriptionRole).toString() : QString();
  setToolTip(description.isEmpty() ? device : device + kDash + description);
}

void PortComboBox::FitPopupWidth() {
  // The list is as wide as its widest "name — description", beyond the
  // narrow box.
  QStyleOptionViewItem option;
  option.initFrom(view());
  int widest = 0;
  for (int i = 0; i < count(); ++i) {
    widest =
        std::max(widest, view()->itemDelegate()->sizeHint(option, model()->index(i, 0)).width());
  }
  // Adds the border on both sides and room for a vertical scroll bar, so that neither covers the
  // text.
  const int frame =
      2 * view()->frameWidth() + view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  view()->setMinimumWidth(widest + frame);
}

void PortComboBox::showPopup() {
  Refresh(DetectedPorts());
  // Refresh returns early when the ports are unchanged, so the width is measured here again before
  // the list opens.
  FitPopupWidth();
  QComboBox::showPopup();
}

}  // namespace trel
