// SPDX-License-Identifier: MIT
#include "app/station_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/download/download.h"
#include "core/text/shown_text.h"
#include "platform/fleet_db.h"

namespace trel {
namespace {

// Outside text (link names, unit names, reasons) as the window shows it.
QString Shown(const std::string& text) { return QString::fromStdString(ShownText(text)); }

// Gives "4711 (Van)", or "4711" without a name. Without an id the text is empty, even if a name is
// there.
QString UnitText(const std::optional<std::uint32_t>& id, const std::optional<std::string>& name) {
  if (!id) {
    return {};
  }
  QString text = QString::number(*id);
  if (name) {
    text += QStringLiteral(" (") + Shown(*name) + QStringLiteral(")");
  }
  return text;
}

// Words for the last column, such as "sound, not cleared (reason)". An unset cleared flag reads as
// not cleared. Progress has no words of its own and gives an empty text, so Event leaves the cell
// alone for that kind.
QString ResultText(const StationEvent& e) {
  switch (e.kind) {
    case StationEvent::Kind::Finished: {
      QString text = QString::fromStdString(e.state.value_or(""));
      text +=
          e.cleared.value_or(false) ? QStringLiteral(", cleared") : QStringLiteral(", not cleared");
      if (e.reason) {
        text += QStringLiteral(" (") + Shown(*e.reason) + QStringLiteral(")");
      }
      return text;
    }
    case StationEvent::Kind::Failed: {
      QString text = e.state ? QString::fromStdString(*e.state) : QStringLiteral("failed");
      if (e.reason) {
        text += QStringLiteral(": ") + Shown(*e.reason);
      }
      return text;
    }
    case StationEvent::Kind::Busy:
      return QStringLiteral("busy: ") + Shown(e.reason.value_or(""));
    case StationEvent::Kind::Vanished:
      return QStringLiteral("unplugged");
    case StationEvent::Kind::Started:
      return QStringLiteral("downloading");
    case StationEvent::Kind::Progress:
      break;
  }
  return {};
}

// Rounds to the nearest second and pads the seconds to two digits: 125.2 gives "2:05", 89.6 gives
// "1:30". There is no hours part, so 3600 gives "60:00".
QString MinutesSeconds(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Builds the widgets and connections only. The station does not exist until StartWatching, which
// is why the check box handler tests for it; the tick handler needs no test, as Settle starts the
// timer only once there is a station.
StationWindow::StationWindow(Settings settings, std::function<void(const QString&)> openFile,
                             QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), openFile_(std::move(openFile)) {
  setWindowTitle(QStringLiteral("Trel Harvo Station"));
  setObjectName(QStringLiteral("StationWindow"));
  auto* layout = new QVBoxLayout(this);
  table_ = new QTableWidget(0, ColCount, this);
  table_->setObjectName(QStringLiteral("stationTable"));
  // The labels must stand in the order of the Column enum, which indexes the cells everywhere
  // else.
  table_->setHorizontalHeaderLabels({QStringLiteral("Port"), QStringLiteral("Unit"),
                                     QStringLiteral("Progress"), QStringLiteral("Bytes"),
                                     QStringLiteral("Rate"), QStringLiteral("Time left"),
                                     QStringLiteral("Last result")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(ColPort, 260);
  table_->setColumnWidth(ColUnit, 160);
  table_->setColumnWidth(ColProgress, 140);
  table_->setColumnWidth(ColBytes, 100);
  table_->setColumnWidth(ColRate, 80);
  table_->setColumnWidth(ColLeft, 70);
  layout->addWidget(table_);
  clear_ = new QCheckBox(QStringLiteral("Clear each unit once its log is stored sound"), this);
  clear_->setObjectName(QStringLiteral("stationClear"));
  clear_->setChecked(false);
  layout->addWidget(clear_);
  foot_ = new QLabel(this);
  foot_->setObjectName(QStringLiteral("stationFoot"));
  // The foot shows paths and error texts; as plain text, any markup-like characters in them are
  // shown literally.
  foot_->setTextFormat(Qt::PlainText);
  foot_->setWordWrap(true);
  layout->addWidget(foot_);
  resize(1020, 360);

  connect(clear_, &QCheckBox::toggled, this, [this](bool on) {
    if (station_) {
      station_->SetClear(on);
    }
  });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // The port cell carries the row's stored file under Qt::UserRole. It is empty while there is
    // nothing to open.
    const QString file = table_->item(row, ColPort)->data(Qt::UserRole).toString();
    if (!file.isEmpty() && openFile_) {
      openFile_(file);
    }
  });
  ticks_.setTimerType(Qt::PreciseTimer);
  ticks_.setInterval(kTickMs);
  connect(&ticks_, &QTimer::timeout, this, [this] {
    station_->Tick();
    // The station is driven on each tick, but the table is redrawn from it only on every third.
    if (++sinceRefresh_ >= 3) {
      sinceRefresh_ = 0;
      Refresh();
    }
    Settle();
  });
}

// The notifier watches a descriptor obtained from the station, so it goes first. The station
// reports to this window, so it is ended while the table and the other members still exist.
StationWindow::~StationWindow() {
  ticks_.stop();
  folderNotifier_.reset();
  station_.reset();
}

// Works once: a later call returns at once, also after a failed start, because station_ stays set.
void StationWindow::StartWatching() {
  if (station_) {
    return;
  }
  StationOptions options;
  options.devicesFolder = settings_.devicesFolder;
  options.uploadRoot = settings_.uploadRoot;
  options.maxParallel = settings_.maxParallel;
  options.unitNames = settings_.unitNames;
  // Takes the box as it stands now; later changes reach the station through SetClear.
  options.clear = clear_->isChecked();
  if (settings_.sqlite) {
    // Returns an empty string when the import succeeded and the reason when it did not. The
    // database object lives for one call only, and the path is captured by value.
    options.stored = [this, db = *settings_.sqlite](const std::string& file) -> std::string {
      try {
        FleetDatabase fleet(db);
        fleet.Import(ArchiveFileOfPath(file), files_, clock_);
      } catch (const PlatformError& e) {
        return std::string("not imported into the fleet database: ") + e.what();
      }
      return {};
    };
  }
  station_ = std::make_unique<Station>(options, ports_, files_, clock_, *this);
  std::string error;
  QString foot = settings_.configProblem;
  if (!station_->Start(error)) {
    foot += (foot.isEmpty() ? QString() : QStringLiteral("\n")) + Shown(error);
    foot_->setText(foot);
    return;
  }
  // The descriptor is asked for only after a successful Start. The notifier does not own it.
  folderNotifier_ = std::make_unique<QSocketNotifier>(station_->FolderFd(), QSocketNotifier::Read);
  connect(folderNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    station_->DevicesChanged();
    Refresh();
    // The timer may be stopped while nothing is going on, so a device change has to settle anew
    // whether ticks are needed.
    Settle();
  });
  // Both paths go in with one arg call, so a "%2" inside the first path is not taken for a place
  // marker.
  foot += (foot.isEmpty() ? QString() : QStringLiteral("\n")) +
          QStringLiteral("Watching %1; files go to %2")
              .arg(Shown(settings_.devicesFolder), Shown(settings_.uploadRoot));
  foot_->setText(foot);
  Refresh();
  Settle();
}

// Finds the device's row or appends one. Rows are not removed, so a port that comes back under the
// same name gets its old row again.
int StationWindow::RowOf(const std::string& device) {
  const QString name = Shown(device);
  for (int row = 0; row < table_->rowCount(); ++row) {
    if (table_->item(row, ColPort)->data(Qt::UserRole + 1).toString() == name) {
      return row;
    }
  }
  const int row = table_->rowCount();
  table_->insertRow(row);
  // Each cell gets an item at once, because item() gives null for a bare cell and the callers use
  // the result without a test.
  for (int c = 0; c < ColCount; ++c) {
    table_->setItem(row, c, new QTableWidgetItem());
  }
  // The stable name without its folder: the folder is said at the foot.
  const std::size_t slash = device.find_last_of('/');
  table_->item(row, ColPort)
      ->setText(Shown(slash == std::string::npos ? device : device.substr(slash + 1)));
  table_->item(row, ColPort)->setToolTip(name);
  // The full name is the key RowOf searches by, since the visible text has lost its folder. It
  // sits one role above the file to open.
  table_->item(row, ColPort)->setData(Qt::UserRole + 1, name);
  auto* bar = new QProgressBar(table_);
  // A range of 0 to 1 at value 0 draws an empty bar; 0 to 0 would show Qt's busy animation.
  bar->setRange(0, 1);
  bar->setValue(0);
  table_->setCellWidget(row, ColProgress, bar);
  return row;
}

void StationWindow::Event(const StationEvent& e) {
  if (e.device.empty()) {
    // A file an earlier run left: said at the foot, left as it is.
    if (e.file) {
      foot_->setText(foot_->text() + QStringLiteral("\nLeft incomplete by an earlier run: ") +
                     Shown(*e.file));
    }
    return;
  }
  const int row = RowOf(e.device);
  // An event without an id leaves the unit shown before.
  if (e.unitId) {
    table_->item(row, ColUnit)->setText(UnitText(e.unitId, e.unitName));
  }
  if (e.kind != StationEvent::Kind::Progress) {
    table_->item(row, ColResult)->setText(ResultText(e));
  }
  // Forgets the previous download's file, so a double click during the new one does not open the
  // old log.
  if (e.kind == StationEvent::Kind::Started) {
    table_->item(row, ColPort)->setData(Qt::UserRole, QString());
  }
  if ((e.kind == StationEvent::Kind::Finished || e.kind == StationEvent::Kind::Failed) && e.file) {
    table_->item(row, ColPort)->setData(Qt::UserRole, QString::fromStdString(*e.file));
    table_->item(row, ColRate)->setText(QString());
    table_->item(row, ColLeft)->setText(QString());
  }
  if (e.bytes) {
    auto* bar = static_cast<QProgressBar*>(table_->cellWidget(row, ColProgress));
    const int announced = static_cast<int>(e.announced.value_or(0));
    bar->setRange(0, announced > 0 ? announced : 1);
    // QProgressBar ignores a value outside its range, hence the minimum: 1200 bytes of 1000
    // announced fill the bar while the text says "1200 / 1000". A positive announced also proves
    // that e.announced holds a value.
    bar->setValue(announced > 0 ? static_cast<int>(std::min(*e.bytes, *e.announced)) : 0);
    table_->item(row, ColBytes)
        ->setText(announced > 0 ? QStringLiteral("%1 / %2").arg(*e.bytes).arg(announced)
                                : QString::number(*e.bytes));
  }
}

// Fetches the running downloads' figures from the station, while Event receives what the station
// reports by itself. Rate and time left are filled in only here.
void StationWindow::Refresh() {
  if (!station_) {
    return;
  }
  for (const Station::Live& live : station_->Running()) {
    const int row = RowOf(live.device);
    if (live.unitId) {
      table_->item(row, ColUnit)->setText(UnitText(live.unitId, live.unitName));
    }
    auto* bar = static_cast<QProgressBar*>(table_->cellWidget(row, ColProgress));
    if (live.announced > 0) {
      bar->setRange(0, static_cast<int>(live.announced));
      bar->setValue(static_cast<int>(std::min(live.bytes, live.announced)));
      table_->item(row, ColBytes)
          ->setText(QStringLiteral("%1 / %2").arg(live.bytes).arg(live.announced));
    }
    // Without a rate the cells keep their last text, and the division below cannot be by zero.
    if (live.bytesPerSecond > 0.0) {
      table_->item(row, ColRate)
          ->setText(QStringLiteral("%1 B/s").arg(live.bytesPerSecond, 0, 'f', 0));
      // With 4000 of 10000 bytes at 1000 B/s this is 6 seconds, shown as "0:06". Bytes beyond the
      // announced size count as nothing left.
      const double left =
          live.bytes >= live.announced ? 0.0 : (live.announced - live.bytes) / live.bytesPerSecond;
      table_->item(row, ColLeft)->setText(MinutesSeconds(left));
    }
    // Just these two phases replace the result text; in others the words from the last event
    // stand.
    if (live.phase == "waiting" || live.phase == "closing") {
      table_->item(row, ColResult)->setText(QString::fromStdString(live.phase));
    }
  }
}

// Decides whether the timer runs and whether a pending close can go through. Call it after
// anything that may change the station's state.
void StationWindow::Settle() {
  if (!station_) {
    return;
  }
  if (closing_ && station_->AllClosed()) {
    ticks_.stop();
    // Runs closeEvent again, which now finds the ports closed and accepts.
    close();
    return;
  }
  // While closing, the ticks go on even if the station asks for none, since the tick handler is
  // what notices that the last port has closed.
  if (station_->NeedsTicks() || closing_) {
    // Starting an active timer would begin its interval anew, so frequent notifications could keep
    // putting off the tick.
    if (!ticks_.isActive()) {
      ticks_.start();
    }
  } else {
    ticks_.stop();
  }
}

void StationWindow::closeEvent(QCloseEvent* event) {
  // Running downloads end as Cancel ends them; the window closes once every
  // port is closed, a few ticks later.
  if (station_ && !station_->AllClosed()) {
    // Only the first request stops the station; further ones are ignored while ports are still
    // open.
    if (!closing_) {
      closing_ = true;
      station_->Stop();
      Settle();
    }
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace trel
