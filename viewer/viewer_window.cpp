// SPDX-License-Identifier: MIT
#include "viewer/viewer_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStandardItem>
#include <QStatusBar>
#include <QTableView>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "core/text/shown_text.h"
#include "platform/config.h"
#include "viewer/archive_pane.h"
#include "viewer/latest_job.h"
#include "viewer/log_rows.h"
#include "viewer/table_printer.h"
#include "viewer/timeline.h"
#include "viewer/viewer_dialogs.h"

namespace trel::viewer {
namespace {

// Builds the viewer's main window and ties together the archive pane, the timeline, the filter bar
// and the record table, which all show the one log the loader holds. Opening a path starts a read;
// rows reach the table through OnEntriesAdded while it runs, and OnLoaded then fills the timeline
// and the time fields. The filter's state lives in its widgets: CurrentFilter gathers it, and
// ApplyFilterNow passes it to the model first and then to the timeline, whose bins are made from
// the model's filter. Export, print, copy and go-to work on the rows as the model shows them.
constexpr int kFilterDelayMs = 120;
// Changes to the open file within this time are gathered into one check by Follow.
constexpr int kFollowDelayMs = 200;
// From this many entries on, the timeline's bins are made in the background.
constexpr std::size_t kBackgroundBinsFrom = std::size_t{1} << 18;
// A bound on the text built for the clipboard; CopySelection keeps the first rows in table order
// and says so in the status bar.
constexpr int kMaxCopiedRows = 100000;
// The time fields, the status bar and the print heading share this pattern, and GoTo reads it too,
// so a time copied from the window can be typed back in.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Widened to 64 bits before the conversion, so the upper half of the unsigned range stays after
// 1970: 0xFFFFFFFF is 2106-02-07 06:28:15 UTC, not a time before the epoch.
QDateTime Utc(std::uint32_t t) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t), QTimeZone::utc());
}

// The inverse of Utc. Times outside the 32-bit range stop at its ends instead of wrapping in the
// cast: five seconds before 1970 gives 0, not 4294967291.
std::uint32_t Seconds(const QDateTime& t) {
  return static_cast<std::uint32_t>(std::clamp<qint64>(t.toSecsSinceEpoch(), 0, 0xFFFFFFFFll));
}

// Without a timed record the first and last times mean nothing, so they are not formatted.
QString SpanText(const IndexSummary& s) {
  if (!s.anyTime) {
    return QStringLiteral("No timestamps");
  }
  return QStringLiteral("%1 – %2 UTC")
      .arg(Utc(s.firstTime).toString(kTimeFormat), Utc(s.lastTime).toString(kTimeFormat));
}

// The viewer's own settings file (the main window stores nothing).
const QString kSettingsOwner = QStringLiteral("TrelHarvo");
const QString kSettingsName = QStringLiteral("viewer");

// A hidden family's button is struck through and says so to a screen reader.
void ShowFamilyState(QToolButton* b, bool shown) {
  b->setAccessibleDescription(shown ? QString()
                                    : QStringLiteral("%1 records hidden").arg(b->text()));
  QFont f = b->font();
  f.setStrikeOut(!shown);
  b->setFont(f);
}

}  // namespace

// The order of building matters. The model exists before the table that shows it, BuildFilterBar
// runs before BuildMenus, which connects to `clearFilter_`, and the actions and status labels
// exist before UpdateCounts at the end sets them. RestoreSettings comes after the splitters have
// their starting sizes, so that stored ones replace them.
ViewerWindow::ViewerWindow(ViewerDialogs& dialogs, const QString& uploadRoot, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dialogs),
      uploadRoot_(uploadRoot),
      binJobs_(std::make_unique<LatestJob>()) {
  setObjectName(QStringLiteral("ViewerWindow"));
  setAcceptDrops(true);
  resize(1320, 800);

  model_ = new RecordTableModel(this);
  // The model is given the loader's log before any file is open; OpenFile and OpenTogether hand it
  // over again after starting a read.
  model_->SetLog(loader_.log());

  archive_ = new ArchivePane(this);
  timeline_ = new Timeline(this);
  timeline_->Clear(
      QStringLiteral("Open a data file: Ctrl+O, a file in the archive, or drop one here"));

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("records"));
  table_->setAccessibleName(QStringLiteral("Records"));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setTabKeyNavigation(false);
  table_->verticalHeader()->hide();
  // Fixed row heights: the view never measures the rows it does not show.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One height for all rows, from the table's font plus six pixels of room.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  // Matches the order in which rows arrive during a read, by offset in the file. The indicator is
  // set by hand because clicks on the header are handled below and not by the view's own sorting.
  table_->horizontalHeader()->setSortIndicator(RecordTableModel::kOffset, Qt::AscendingOrder);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  table_->horizontalHeader()->setSectionsClickable(true);
  table_->horizontalHeader()->setStretchLastSection(true);
  const QFontMetrics fm = table_->fontMetrics();
  const auto width = [&](const char* sample) {
    return fm.horizontalAdvance(QString::fromLatin1(sample)) + 18;
  };
  for (const ViewerColumn& c : kViewerColumns) {
    // A column with an empty sample keeps the header's default width; the others are as wide as
    // their sample text plus 18 pixels.
    if (c.widthSample[0] != '\0') {
      table_->setColumnWidth(c.column, width(c.widthSample));
    }
  }
  // The header has already moved its indicator when this signal comes. For a sortable column the
  // handler therefore reads the new order from it; for any other it must put the indicator back,
  // or the arrow would stand over a column the rows are not sorted by.
  connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (!RecordTableModel::SortKeyOfColumn(column)) {
      // Read from the record itself: keep the indicator where the order is.
      const int current = RecordTableModel::ColumnOfSortKey(model_->sortKey());
      table_->horizontalHeader()->setSortIndicator(
          current, model_->descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
      return;
    }
    const Qt::SortOrder order = table_->horizontalHeader()->sortIndicatorOrder();
    model_->sort(column, order);
    UpdateCounts();
  });

  auto* right = new QWidget(this);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(2);
  rightLayout->addWidget(BuildFilterBar());
  // The selected record in full below the table: every decoded field and
  // its bytes in hex with offsets.
  detail_ = new QPlainTextEdit(this);
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setAccessibleName(QStringLiteral("Selected record in detail"));
  detail_->setReadOnly(true);
  detail_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  detail_->setPlaceholderText(QStringLiteral("Select a record to see it in full"));
  detailSplit_ = new QSplitter(Qt::Vertical, this);
  detailSplit_->setObjectName(QStringLiteral("detailSplitter"));
  detailSplit_->addWidget(table_);
  detailSplit_->addWidget(detail_);
  detailSplit_->setStretchFactor(0, 3);
  detailSplit_->setStretchFactor(1, 1);
  detailSplit_->setChildrenCollapsible(true);
  rightLayout->addWidget(detailSplit_, 1);
  // Connected after setModel, which creates the selection model used here. An invalid index, when
  // no row is current any more, empties the pane.
  connect(
      table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
      [this](const QModelIndex& current) {
        detail_->setPlainText(current.isValid() ? model_->DetailOfRow(current.row()) : QString());
      });
  // A model reset clears the selection without a currentRowChanged signal, so the pane has to be
  // emptied separately or it would go on showing a record of the former rows.
  connect(model_, &QAbstractItemModel::modelReset, detail_, &QPlainTextEdit::clear);

  rightSplit_ = new QSplitter(Qt::Vertical, this);
  rightSplit_->setObjectName(QStringLiteral("timelineSplitter"));
  rightSplit_->addWidget(timeline_);
  rightSplit_->addWidget(right);
  // Extra height goes to the table's side and the timeline keeps its own; the horizontal splitter
  // below treats the archive pane in the same way.
  rightSplit_->setStretchFactor(0, 0);
  rightSplit_->setStretchFactor(1, 1);
  rightSplit_->setChildrenCollapsible(false);

  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName(QStringLiteral("archiveSplitter"));
  split_->addWidget(archive_);
  split_->addWidget(rightSplit_);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  // The starting widths add up to the window's 1320 pixels.
  split_->setSizes({470, 850});
  rightSplit_->setSizes({250, 530});
  setCentralWidget(split_);

  BuildMenus();
  BuildStatusBar();

  connect(&loader_, &LogLoader::entriesAdded, this, &ViewerWindow::OnEntriesAdded);
  // The open file is followed: a download's .tmp grows, then is renamed.
  follow_ = new QFileSystemWatcher(this);
  followTimer_ = new QTimer(this);
  followTimer_->setSingleShot(true);
  followTimer_->setInterval(kFollowDelayMs);
  connect(followTimer_, &QTimer::timeout, this, &ViewerWindow::Follow);
  // Starting a running QTimer sets it back to the full interval. With the check, a writer that
  // touches the file every 50 ms still gets it read about 200 ms after the first change; without
  // it, the timer would never run out while the writing lasts.
  const auto changed = [this] {
    if (!followTimer_->isActive()) {  // a steady writer must not put it off
      followTimer_->start();
    }
  };
  connect(follow_, &QFileSystemWatcher::fileChanged, this, changed);
  connect(follow_, &QFileSystemWatcher::directoryChanged, this, changed);
  connect(model_, &RecordTableModel::filtered, this, &ViewerWindow::UpdateCounts);
  connect(&loader_, &LogLoader::finished, this, &ViewerWindow::OnLoaded);
  connect(archive_, &ArchivePane::filesChosenTogether, this, &ViewerWindow::OpenTogether);
  // Choosing the file that is already open does not read it again. After several files were opened
  // together, choosing one does open it, even if its path equals the open one.
  connect(archive_, &ArchivePane::fileChosen, this, [this](const QString& path) {
    if (path != openPath() || !loader_.log()->sources.isEmpty()) {
      OpenFile(path);
    }
  });
  connect(timeline_, &Timeline::rangeSelected, this,
          [this](std::optional<TimeRange> range) { SetTimeRange(range); });
  // Bins made anew for a zoom or the table's filter: over the index, the
  // table's filter without its time range (the timeline shows the time
  // around it).
  // A large index is binned on a worker of its own, over a snapshot (the
  // index's blocks are shared, never changed).
  timeline_->SetBinner([this](std::uint64_t origin, std::uint32_t seconds,
                              std::size_t count) -> std::optional<TimelineBins> {
    const LoadedLog* log = loader_.log();
    // A copy of the model's filter, so that dropping the time range here leaves the table's rows
    // as they are.
    FilterSpec spec = model_->filter();
    spec.time.reset();
    const bool filtered = HistogramFiltered();
    // The lanes come from the timeline binned during the read, so a zoomed view has the same lanes
    // in the same order. Until that timeline exists the list is empty.
    std::vector<int> lanes = log->timeline ? log->timeline->laneBits : std::vector<int>();
    // Below 262144 entries the bins are made right here and returned to the timeline.
    if (log->entries.size() < kBackgroundBinsFrom) {
      const RecordFilter filter(spec, &log->entries);
      return BinView(log->entries, *log->timeOrder, lanes, filtered ? &filter : nullptr, origin,
                     seconds, count);
    }
    // The job captures its data by value, so it does not touch the window's widgets, model or log
    // while it runs. The filter is built inside the job because it takes the address of the
    // entries, which must be that of the job's own copy.
    binJobs_->Post([timeline = timeline_, entries = log->entries, order = log->timeOrder,
                    lanes = std::move(lanes), spec, filtered, origin, seconds, count] {
      const RecordFilter filter(spec, &entries);
      // Shared, so that the queued call carries a pointer and the bins themselves are moved once,
      // into TakeBins.
      auto bins = std::make_shared<TimelineBins>(
          BinView(entries, *order, lanes, filtered ? &filter : nullptr, origin, seconds, count));
      // The timeline is the receiver of the queued call, so TakeBins runs in the window's thread
      // and not in the worker.
      QMetaObject::invokeMethod(
          timeline, [timeline, bins] { timeline->TakeBins(std::move(*bins)); },
          Qt::QueuedConnection);
    });
    // Tells the timeline that the bins come later, through TakeBins.
    return std::nullopt;
  });
  // The lanes' names from the configuration file's [inputs], else from the
  // viewer's own setting.
  {
    const ConfigLoad config = LoadConfig();
    // Both bounds are needed: the first is the size of the configuration's list, the second that
    // of the lane arrays here. Lanes beyond the configuration's count keep an empty name, which
    // ApplyLaneNames takes as none given.
    for (int lane = 0; lane < kConfigInputLanes && lane < 8; ++lane) {
      configLanes_[static_cast<std::size_t>(lane)] = QString::fromStdString(
          ShownText(config.config.inputNames[static_cast<std::size_t>(lane)]));
    }
    // After `configLanes_` is filled, since the configured names take precedence over the stored
    // ones.
    ApplyLaneNames();
    archive_->SetUnitNames(config.config.unitNames);
  }

  // Tab order: archive, timeline, the filter bar left to right, the table.
  QList<QWidget*> order = {archive_->problemsOnlyBox(), archive_->view(), timeline_, filterText_};
  for (QToolButton* b : familyButtons_) {
    order << b;
  }
  order << duressOnly_ << timeRange_ << timeFrom_ << timeTo_ << clearFilter_ << table_ << detail_;
  // Links the widgets pairwise from the front, so each call continues the chain the one before it
  // has laid.
  for (int i = 0; i + 1 < order.size(); ++i) {
    setTabOrder(order[i], order[i + 1]);
  }

  if (!uploadRoot_.isEmpty()) {
    archive_->AddRoot(uploadRoot_, QStringLiteral("Downloads"));
  }
  RestoreSettings();
  UpdateTitle();
  UpdateCounts();
}

// Defaulted here, where LatestJob is a complete type, as the deleter of `binJobs_` needs it.
// Members are destroyed before the child widgets, which go with the base class.
ViewerWindow::~ViewerWindow() = default;

// Creates the widgets that CurrentFilter reads, so it must run before anything asks for the
// filter. Connections are made after the starting values are set, so building the bar does not
// apply a filter.
QWidget* ViewerWindow::BuildFilterBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("filterBar"));
  auto* rows = new QVBoxLayout(bar);
  rows->setContentsMargins(4, 4, 4, 0);
  rows->setSpacing(3);
  auto* first = new QHBoxLayout();
  auto* second = new QHBoxLayout();
  rows->addLayout(first);
  rows->addLayout(second);

  filterText_ = new QLineEdit(bar);
  filterText_->setObjectName(QStringLiteral("filterText"));
  filterText_->setPlaceholderText(QStringLiteral(
      "Name or code; code:E002-E041 family:event duress:N din:3 name:x -word (Ctrl+F)"));
  filterText_->setAccessibleName(QStringLiteral("Filter by name or code"));
  filterText_->setClearButtonEnabled(true);
  first->addWidget(filterText_, 1);
  // Esc empties the box, as the clear button does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), filterText_, nullptr, nullptr,
                               Qt::WidgetShortcut);
  // Clearing the text starts the delay timer through textChanged; ApplyFilterNow stops it again
  // and applies the empty text at once. The shortcut works while the box itself has the focus, so
  // Esc elsewhere leaves the filter alone.
  connect(escape, &QShortcut::activated, this, [this] {
    filterText_->clear();
    ApplyFilterNow();
  });

  duressOnly_ = new QCheckBox(QStringLiteral("&Duress only"), bar);
  duressOnly_->setObjectName(QStringLiteral("duressOnly"));
  duressOnly_->setAccessibleName(QStringLiteral("Duress receipts only"));
  first->addWidget(duressOnly_);

  timeRange_ = new QCheckBox(QStringLiteral("&Time from"), bar);
  timeRange_->setObjectName(QStringLiteral("timeRange"));
  timeRange_->setAccessibleName(QStringLiteral("Filter by time range"));
  first->addWidget(timeRange_);
  const auto makeEdit = [&](const QString& name, const QString& accessible) {
    auto* edit = new QDateTimeEdit(bar);
    edit->setObjectName(name);
    edit->setAccessibleName(accessible);
    edit->setTimeSpec(Qt::UTC);
    edit->setDisplayFormat(kTimeFormat);
    // The limits are those of a 32-bit timestamp, so a time entered here passes through Seconds
    // without being clamped. The fields stay disabled until the time box is checked.
    edit->setDateTimeRange(Utc(0), Utc(0xFFFFFFFFu));
    edit->setDateTime(Utc(0));
    edit->setEnabled(false);
    return edit;
  };
  timeFrom_ = makeEdit(QStringLiteral("timeFrom"), QStringLiteral("Time range start, UTC"));
  timeTo_ = makeEdit(QStringLiteral("timeTo"), QStringLiteral("Time range end, UTC"));
  first->addWidget(timeFrom_);
  auto* to = new QLabel(QStringLiteral("to"), bar);
  to->setBuddy(timeTo_);
  first->addWidget(to);
  first->addWidget(timeTo_);

  clearFilter_ = new QPushButton(QStringLiteral("C&lear filter"), bar);
  clearFilter_->setObjectName(QStringLiteral("clearFilter"));
  clearFilter_->setAccessibleName(QStringLiteral("Clear the filter"));
  first->addWidget(clearFilter_);

  // What is wrong with the filter's words, under the box.
  filterError_ = new QLabel(bar);
  filterError_->setObjectName(QStringLiteral("filterError"));
  filterError_->setAccessibleName(QStringLiteral("Filter error"));
  filterError_->setWordWrap(true);
  QPalette warn = filterError_->palette();
  warn.setColor(QPalette::WindowText, QColor(0xD5, 0x1F, 0x26));
  filterError_->setPalette(warn);
  filterError_->hide();
  // Index 1 places the message between the row with the text box and the row of family buttons,
  // which were added before it.
  rows->insertWidget(1, filterError_);

  auto* families = new QLabel(QStringLiteral("Families:"), bar);
  second->addWidget(families);
  for (std::size_t i = 0; i < kRowFamilies.size(); ++i) {
    const QString name = QString::fromLatin1(FamilyName(kRowFamilies[i]));
    auto* b = new QToolButton(bar);
    b->setObjectName(QStringLiteral("family-") + name);
    b->setText(name);
    b->setCheckable(true);
    b->setChecked(true);
    b->setAutoRaise(false);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAccessibleName(QStringLiteral("Show %1 records").arg(name));
    b->setToolTip(QStringLiteral("Show or hide the %1 records").arg(name));
    // The family's colour in the timeline, beside the word.
    // A hidden family's button shows an empty box: it must not look chosen.
    QPixmap swatch(10, 10);
    swatch.fill(Timeline::FamilyColor(kRowFamilies[i]));
    QPixmap empty(10, 10);
    empty.fill(Qt::transparent);
    {
      // The painter lives in this block so that it has ended before the pixmap is put into the
      // icon. With a one pixel pen, a 9 by 9 rectangle covers ten pixels each way and so lies
      // along the pixmap's edge.
      QPainter p(&empty);
      p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
      p.drawRect(0, 0, 9, 9);
    }
    QIcon icon;
    // The On and Off states follow the button's checked state, so the picture changes with the
    // toggle and needs no code of its own.
    icon.addPixmap(swatch, QIcon::Normal, QIcon::On);
    icon.addPixmap(empty, QIcon::Normal, QIcon::Off);
    b->setIcon(icon);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Button i belongs to `kRowFamilies[i]`; familyButton, CurrentFilter and FilterWords rely on
    // the two arrays running in step.
    familyButtons_[i] = b;
    second->addWidget(b);
    connect(b, &QToolButton::toggled, this, [this, b](bool shown) {
      ShowFamilyState(b, shown);
      ApplyFilterNow();
    });
  }
  second->addStretch(1);

  filterTimer_ = new QTimer(this);
  filterTimer_->setSingleShot(true);
  filterTimer_->setInterval(kFilterDelayMs);
  connect(filterTimer_, &QTimer::timeout, this, &ViewerWindow::ApplyFilterNow);
  // A key pressed within the delay starts it afresh, so the filter runs once when typing pauses
  // for 120 ms and not for each letter. The check boxes and family buttons apply without a delay.
  connect(filterText_, &QLineEdit::textChanged, filterTimer_, qOverload<>(&QTimer::start));
  connect(duressOnly_, &QCheckBox::toggled, this, [this] { ApplyFilterNow(); });
  connect(timeRange_, &QCheckBox::toggled, this, [this](bool on) {
    timeFrom_->setEnabled(on);
    timeTo_->setEnabled(on);
    const FilterSpec spec = CurrentFilter();
    timeline_->SetSelection(spec.time);
    ApplyFilterNow();
  });
  // While the box is unchecked the two times do not filter, so edits to them change nothing else.
  // Otherwise the timeline's selection follows at once, and the table waits for the timer, since
  // stepping through a date sends many changes.
  const auto edited = [this] {
    if (timeRange_->isChecked()) {
      timeline_->SetSelection(CurrentFilter().time);
      filterTimer_->start();
    }
  };
  connect(timeFrom_, &QDateTimeEdit::dateTimeChanged, this, edited);
  connect(timeTo_, &QDateTimeEdit::dateTimeChanged, this, edited);
  connect(clearFilter_, &QPushButton::clicked, this, [this] {
    // With the signals blocked, clearing the widgets one by one does not run the filter for each
    // of them; it is applied once at the end. The blocked handlers would also have disabled the
    // time fields and restored the buttons' look, so both are done by hand here.
    const QSignalBlocker a(filterText_);
    const QSignalBlocker b(duressOnly_);
    const QSignalBlocker c(timeRange_);
    filterText_->clear();
    duressOnly_->setChecked(false);
    timeRange_->setChecked(false);
    timeFrom_->setEnabled(false);
    timeTo_->setEnabled(false);
    for (QToolButton* fb : familyButtons_) {
      const QSignalBlocker d(fb);
      fb->setChecked(true);
      ShowFamilyState(fb, true);
    }
    ResetTimeRange();
    ApplyFilterNow();
  });
  return bar;
}

// Needs `clearFilter_` from BuildFilterBar. The export, print and PDF actions are kept as members
// because UpdateCounts enables them according to the state of the log.
void ViewerWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* open = file->addAction(QStringLiteral("&Open…"), this, &ViewerWindow::OpenFilesDialog);
  open->setShortcut(QKeySequence::Open);
  QAction* folder =
      file->addAction(QStringLiteral("Open &Folder…"), this, &ViewerWindow::OpenFolderDialog);
  folder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  file->addSeparator();
  exportAction_ = file->addAction(QStringLiteral("&Export…"), this, &ViewerWindow::ExportDialog);
  exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  printAction_ = file->addAction(QStringLiteral("&Print…"), this, &ViewerWindow::PrintDialog);
  printAction_->setShortcut(QKeySequence::Print);
  pdfAction_ =
      file->addAction(QStringLiteral("Export P&DF…"), this, &ViewerWindow::ExportPdfDialog);
  pdfAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
  file->addSeparator();
  QAction* close = file->addAction(QStringLiteral("&Close"), this, &QWidget::close);
  close->setShortcut(QKeySequence::Close);

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  copyAction_ = edit->addAction(QStringLiteral("&Copy Rows"), this, &ViewerWindow::CopySelection);
  copyAction_->setShortcut(QKeySequence::Copy);
  QAction* find = edit->addAction(QStringLiteral("&Find…"), this, &ViewerWindow::FocusFilter);
  find->setShortcut(QKeySequence::Find);
  edit->addAction(QStringLiteral("C&lear Filter"), clearFilter_, &QPushButton::click);
  edit->addSeparator();
  QAction* next =
      edit->addAction(QStringLiteral("&Next Marked Row"), this, [this] { NextMarked(false); });
  next->setShortcut(QKeySequence(Qt::Key_F3));
  QAction* previous =
      edit->addAction(QStringLiteral("P&revious Marked Row"), this, [this] { NextMarked(true); });
  previous->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
  QAction* reload = file->addAction(QStringLiteral("&Reload"), this, &ViewerWindow::Reload);
  reload->setShortcut(QKeySequence(Qt::Key_F5));
  QAction* go =
      edit->addAction(QStringLiteral("&Go To Time or Offset…"), this, &ViewerWindow::GoToDialog);
  go->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  edit->addSeparator();
  edit->addAction(QStringLiteral("&Lane Names…"), this, &ViewerWindow::LaneNamesDialog);
}

// Creates the labels that UpdateCounts fills. The verdict sits on the left and takes the spare
// width; the counts, span and duress labels are permanent, so temporary messages do not cover
// them.
void ViewerWindow::BuildStatusBar() {
  const auto label = [this](const char* name, const QString& accessible) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setAccessibleName(accessible);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  verdict_ = label("verdict", QStringLiteral("Verdict"));
  count_ = label("count", QStringLiteral("Records shown and in all"));
  span_ = label("span", QStringLiteral("Time span"));
  duress_ = label("duress", QStringLiteral("Duress receipts"));
  statusBar()->addWidget(verdict_, 1);
  statusBar()->addPermanentWidget(count_);
  statusBar()->addPermanentWidget(span_);
  statusBar()->addPermanentWidget(duress_);
}

// Null for a family that has no button.
QToolButton* ViewerWindow::familyButton(RecordFamily family) const {
  for (std::size_t i = 0; i < kRowFamilies.size(); ++i) {
    if (kRowFamilies[i] == family) {
      return familyButtons_[i];
    }
  }
  return nullptr;
}

// Reads the widgets as they stand, whether or not the model has been given that state yet; during
// the typing delay the two can differ.
FilterSpec ViewerWindow::CurrentFilter() const {
  FilterSpec spec;
  spec.text = filterText_->text().toStdString();
  for (std::size_t i = 0; i < kRowFamilies.size(); ++i) {
    spec.families[static_cast<std::size_t>(kRowFamilies[i])] = familyButtons_[i]->isChecked();
  }
  // Filler has no switch of its own in this filter: it is turned off whatever the buttons say.
  spec.families[static_cast<std::size_t>(RecordFamily::Filler)] = false;
  spec.duressOnly = duressOnly_->isChecked();
  if (timeRange_->isChecked()) {
    // The two fields may be filled in either order: from 09:00 to 08:00 gives the range 08:00 to
    // 09:00, so `from` is never after `to`.
    const std::uint32_t a = Seconds(timeFrom_->dateTime());
    const std::uint32_t b = Seconds(timeTo_->dateTime());
    spec.time = TimeRange{std::min(a, b), std::max(a, b)};
  }
  return spec;
}

// Tells whether the timeline must count fewer records than the log holds. It looks at the model's
// filter and not at the widgets, so it has to be asked after SetFilter. A time range alone does
// not count, because the timeline shows the time around it, and text made of spaces is no filter.
bool ViewerWindow::HistogramFiltered() const {
  const FilterSpec& spec = model_->filter();
  if (spec.duressOnly || spec.text.find_first_not_of(' ') != std::string::npos) {
    return true;
  }
  for (const RecordFamily f : kRowFamilies) {
    if (!spec.families[static_cast<std::size_t>(f)]) {
      return true;
    }
  }
  return false;
}

// Stops the timer first, so that a change still waiting is not applied a second time. An error in
// the text is shown under the box, and the filter is still handed to the model.
void ViewerWindow::ApplyFilterNow() {
  filterTimer_->stop();
  const QString error = QString::fromStdString(FilterTextError(filterText_->text().toStdString()));
  filterError_->setText(error);
  filterError_->setVisible(!error.isEmpty());
  model_->SetFilter(CurrentFilter());
  // After SetFilter: both HistogramFiltered and the binner read the filter from the model, and
  // would otherwise use the former one.
  timeline_->SetFiltered(HistogramFiltered());
  UpdateCounts();
}

// Clears the range without applying the filter, which is left to the caller. The fields get the
// log's span if it has been read to the end and has times; otherwise both go to the epoch and
// OnLoaded fills them in later.
void ViewerWindow::ResetTimeRange() {
  const QSignalBlocker a(timeRange_);
  const QSignalBlocker b(timeFrom_);
  const QSignalBlocker c(timeTo_);
  timeRange_->setChecked(false);
  timeFrom_->setEnabled(false);
  timeTo_->setEnabled(false);
  const LoadedLog* log = loader_.log();
  const bool span = log != nullptr && log->complete && log->summary.anyTime;
  timeFrom_->setDateTime(Utc(span ? log->summary.firstTime : 0));
  timeTo_->setDateTime(Utc(span ? log->summary.lastTime : 0));
  timeline_->SetSelection(std::nullopt);
}

void ViewerWindow::SetTimeRange(std::optional<TimeRange> range) {
  {
    // The blockers end with this scope. Without them, setting the start and then the end would
    // send the timeline and the filter a half-changed range in between. An empty range leaves the
    // times in the fields and only disables them.
    const QSignalBlocker a(timeRange_);
    const QSignalBlocker b(timeFrom_);
    const QSignalBlocker c(timeTo_);
    timeRange_->setChecked(range.has_value());
    timeFrom_->setEnabled(range.has_value());
    timeTo_->setEnabled(range.has_value());
    if (range) {
      timeFrom_->setDateTime(Utc(range->from));
      timeTo_->setDateTime(Utc(range->to));
    }
  }
  timeline_->SetSelection(range);
  ApplyFilterNow();
}

// Folders go to the archive pane; of the files, the first is opened. The others are added to the
// pane where they can be chosen, and files it already lists are not added again.
void ViewerWindow::OpenPaths(const QStringList& paths) {
  QStringList files;
  for (const QString& p : paths) {
    if (QFileInfo(p).isDir()) {
      AddFolder(p);
    } else {
      files << QFileInfo(p).absoluteFilePath();
    }
  }
  if (!files.isEmpty()) {
    QStringList loose;
    for (const QString& f : files) {
      if (archive_->FileItem(f) == nullptr) {
        loose << f;
      }
    }
    if (!loose.isEmpty()) {
      archive_->AddFiles(loose);
    }
    OpenFile(files.first());
  }
}

void ViewerWindow::AddFolder(const QString& folder) { archive_->AddRoot(folder); }

// Starts the read and returns; the rows come through OnEntriesAdded and the end through OnLoaded.
// The time range is reset before CurrentFilter reads the widgets, so a range from the former file
// does not hide the rows of this one.
void ViewerWindow::OpenFile(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  timeline_->Clear(QStringLiteral("Reading %1…").arg(QFileInfo(absolute).fileName()));
  loader_.Load(absolute);
  WatchOpenFile();
  // A time range belongs to the file it was chosen in (read again, the same
  // file keeps it).
  if (!reloading_) {
    ResetTimeRange();
  }
  model_->SetLog(loader_.log());
  model_->SetFilter(CurrentFilter());
  if (QStandardItem* item = archive_->FileItem(absolute)) {
    // The view's own signals are held back while its current item is moved to the file just
    // opened. A file the pane does not list leaves the current item as it was.
    const QSignalBlocker block(archive_->view());
    archive_->view()->setCurrentIndex(item->index());
  }
  UpdateTitle();
  UpdateCounts();
}

void ViewerWindow::OpenTogether(const QStringList& paths) {
  // A single file is opened the usual way, so it is followed and can be exported, which files
  // opened together are not.
  if (paths.size() == 1) {
    OpenFile(paths.first());
    return;
  }
  // Reload passes the log's own list of sources, so the names are copied out before the new read
  // begins.
  QStringList absolute;
  for (const QString& p : paths) {
    absolute << QFileInfo(p).absoluteFilePath();
  }
  timeline_->Clear(QStringLiteral("Reading %1 files…").arg(absolute.size()));
  loader_.LoadTogether(absolute);
  WatchOpenFile();
  if (!reloading_) {
    ResetTimeRange();
  }
  model_->SetLog(loader_.log());
  model_->SetFilter(CurrentFilter());
  UpdateTitle();
  UpdateCounts();
}

// Drops the former watches before setting new ones, so changes to a file no longer shown do not
// cause a read. The lists are tested first because QFileSystemWatcher warns about an empty one.
void ViewerWindow::WatchOpenFile() {
  if (!follow_->files().isEmpty()) {
    follow_->removePaths(follow_->files());
  }
  if (!follow_->directories().isEmpty()) {
    follow_->removePaths(follow_->directories());
  }
  const QString path = openPath();
  // Files opened together are read once (F5 reads them again).
  if (!path.isEmpty() && QFileInfo(path).isFile() && loader_.log()->sources.isEmpty()) {
    follow_->addPath(path);
    // The folder is watched too: once a file is renamed or removed its own watch ends, and the
    // folder's change is what lets Follow look for the new name.
    follow_->addPath(QFileInfo(path).absolutePath());
  }
}

void ViewerWindow::Reload() {
  const QString path = openPath();
  if (path.isEmpty()) {
    return;
  }
  const QModelIndex current = table_->currentIndex();
  keepEntry_.reset();
  if (current.isValid()) {
    // Kept as an entry number and not as a row, since a row depends on the sorting and the filter.
    // OnLoaded looks for the entry's row when the read is over.
    keepEntry_ = model_->EntryOfRow(static_cast<std::size_t>(current.row()));
  }
  // Keeps the time range through the open calls below. It may be cleared before the read has
  // finished, as they look at it while they start the read.
  reloading_ = true;
  if (!loader_.log()->sources.isEmpty()) {
    OpenTogether(loader_.log()->sources);
  } else {
    OpenFile(path);
  }
  reloading_ = false;
}

void ViewerWindow::Follow() {
  const QString path = openPath();
  if (path.isEmpty() || !loader_.log()->sources.isEmpty()) {
    return;
  }
  // A read in progress is not interrupted. The timer is set again, so the change that led here is
  // looked at after the read, even if no further one is reported.
  if (loader_.busy()) {
    followTimer_->start();  // once the read under way is over
    return;
  }
  const QFileInfo info(path);
  if (!info.exists()) {
    // A download renames its .tmp when it ends: the same name, .dat or .err.
    for (const char* suffix : {"dat", "err"}) {
      // The last suffix is replaced: "a.b.tmp" is looked for as "a.b.dat" and then as "a.b.err".
      // The first one that exists is opened as a new file, which also clears the time range.
      const QString renamed =
          info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + QLatin1String(suffix));
      if (renamed != path && QFileInfo(renamed).isFile()) {
        // Set before the open; OnLoaded shows the message and clears the name once the rows are
        // there.
        renamedFrom_ = info.fileName();
        OpenFile(renamed);
        return;
      }
    }
    statusBar()->showMessage(
        QStringLiteral("%1 is gone; the rows shown are as it was").arg(info.fileName()));
    return;
  }
  // The folder's watch also reports changes to other files in it. Comparing size and time with
  // those noted by OnLoaded avoids reading the open file again for them.
  if (info.size() != loadedSize_ || info.lastModified() != loadedTime_) {
    Reload();
  }
}

// The model takes the new entries from `first` on while the read continues, and the counts in the
// status bar grow along with them.
void ViewerWindow::OnEntriesAdded(std::size_t first, std::size_t count) {
  model_->EntriesAdded(first, count);
  UpdateCounts();
}

void ViewerWindow::OnLoaded() {
  LoadedLog* log = loader_.log();
  const QFileInfo info(log->path);
  // What Follow compares with. Noted before the error is looked at, so a file that could not be
  // read is tried again when it changes and not at every report from its folder.
  loadedSize_ = info.size();
  loadedTime_ = info.lastModified();
  if (!renamedFrom_.isEmpty()) {
    statusBar()->showMessage(QStringLiteral("%1 was renamed to %2 when its download ended; "
                                            "showing %2")
                                 .arg(renamedFrom_, info.fileName()));
    renamedFrom_.clear();
  }
  if (!log->error.isEmpty()) {
    timeline_->Clear(log->error);
    UpdateCounts();
    dialogs_.ShowError(this, log->error);
    // Sent after a failed read as well, so whoever waits for the end of a load gets it in both
    // cases.
    emit fileLoaded();
    return;
  }
  // The rows came in file order while the index grew.
  if (model_->sortKey() != SortKey::Offset || model_->descending()) {
    model_->Refilter();
  }
  const IndexSummary& s = log->summary;
  if (log->timeline) {
    timeline_->SetData(log->timeline);
    timeline_->SetSelection(CurrentFilter().time);
    // A range the user has set is left alone; otherwise the fields show the file's span, ready as
    // starting values when the box is checked.
    if (!timeRange_->isChecked()) {
      const QSignalBlocker a(timeFrom_);
      const QSignalBlocker b(timeTo_);
      timeFrom_->setDateTime(Utc(s.firstTime));
      timeTo_->setDateTime(Utc(s.lastTime));
    }
  } else {
    timeline_->Clear(QStringLiteral("No records with a time"));
  }
  UpdateCounts();
  // Read again: the row that was current stays current.
  if (keepEntry_) {
    const std::uint32_t keep = *keepEntry_;
    // Cleared before the search, so the next load does not use it again. If the filter hides the
    // entry or the file no longer holds it, no row is made current here.
    keepEntry_.reset();
    for (std::size_t r = 0; r < model_->shownCount(); ++r) {
      if (model_->EntryOfRow(r) == keep) {
        table_->setCurrentIndex(model_->index(static_cast<int>(r), 0));
        break;
      }
    }
  }
  emit fileLoaded();
}

void ViewerWindow::UpdateTitle() {
  const QString path = openPath();
  const QStringList& together = loader_.log()->sources;
  const QString name = together.isEmpty()
                           ? QFileInfo(path).fileName()
                           : QStringLiteral("%1 files together").arg(together.size());
  setWindowTitle(path.isEmpty() ? QString::fromLatin1(kTitle)
                                : QStringLiteral("%1 — %2").arg(name, QString::fromLatin1(kTitle)));
}

// Brings the actions and the status labels in line with the log, and may be called at any time:
// with nothing open, during a read, after an error. Span and duress count appear when the log is
// complete and without error.
void ViewerWindow::UpdateCounts() {
  LoadedLog* log = loader_.log();
  const bool open = log != nullptr && !log->path.isEmpty();
  // The export reads one file; files opened together are exported each alone.
  exportAction_->setEnabled(open && log->complete && log->error.isEmpty() &&
                            log->sources.isEmpty());
  // Printing and the PDF follow the same conditions as the export.
  printAction_->setEnabled(exportAction_->isEnabled());
  pdfAction_->setEnabled(exportAction_->isEnabled());
  if (!open) {
    verdict_->setText(QStringLiteral("No file open"));
    count_->clear();
    span_->clear();
    duress_->clear();
    return;
  }
  if (!log->sources.isEmpty() && log->complete && log->error.isEmpty()) {
    QString text = QStringLiteral("%1 files together; %2 held twice, shown once")
                       .arg(log->sources.size())
                       .arg(log->heldTwice);
    if (log->unlogged != 0) {
      text += QStringLiteral("; %1 rows of stopped walks and cut-off records left out")
                  .arg(log->unlogged);
    }
    verdict_->setText(text);
  } else {
    verdict_->setText(VerdictText(*log));
  }
  // Records as the archive pane and the command line count them: the row of
  // what stopped the walk, and a record cut off by the end, are no records.
  std::size_t extra = 0;
  std::size_t extraShown = 0;
  if (!log->entries.empty()) {
    // Looks at the last entry alone, where the row of a stopped walk or a cut-off record stands.
    const IndexEntry last = log->entries.back();
    if (last.Has(kStop) || last.Has(kCut)) {
      extra = 1;
      // The extra row is taken off the shown count only if the filter lets it through. With 101
      // entries of which the last is a stop row, the label reads "Records: 100 / 100 + the row
      // where the walk stopped". If the filter shows 40 rows and hides that one, it reads 40 /
      // 100. The test for zero rows keeps the unsigned subtraction from going below zero.
      extraShown = model_->shownCount() != 0 && RecordFilter(model_->filter(), &log->entries)
                                                    .Matches(last, log->entries.size() - 1)
                       ? 1
                       : 0;
    }
  }
  QString counts = QStringLiteral("Records: %1 / %2")
                       .arg(model_->shownCount() - extraShown)
                       .arg(log->entries.size() - extra);
  if (extra != 0) {
    counts += log->entries.back().Has(kStop) ? QStringLiteral(" + the row where the walk stopped")
                                             : QStringLiteral(" + the record cut off");
  }
  count_->setText(counts);
  if (log->complete && log->error.isEmpty()) {
    span_->setText(SpanText(log->summary));
    duress_->setText(QStringLiteral("Duress receipts: %1").arg(log->summary.duress));
  } else {
    span_->clear();
    duress_->clear();
  }
}

// Words for the print heading, so that a printed table says what was left out. With a text and the
// duress box set it might read: Rows: 12 of 340; filter: text "door"; duress receipts only.
QString ViewerWindow::FilterWords() const {
  const FilterSpec spec = CurrentFilter();
  QStringList words;
  if (!spec.text.empty()) {
    words << QStringLiteral("text \"%1\"").arg(QString::fromStdString(spec.text));
  }
  QStringList hidden;
  for (std::size_t i = 0; i < kRowFamilies.size(); ++i) {
    if (!familyButtons_[i]->isChecked()) {
      hidden << QString::fromLatin1(FamilyName(kRowFamilies[i]));
    }
  }
  if (!hidden.isEmpty()) {
    words << QStringLiteral("without %1").arg(hidden.join(QStringLiteral(", ")));
  }
  if (spec.duressOnly) {
    words << QStringLiteral("duress receipts only");
  }
  if (spec.time) {
    words << QStringLiteral("from %1 to %2 UTC")
                 .arg(Utc(spec.time->from).toString(kTimeFormat),
                      Utc(spec.time->to).toString(kTimeFormat));
  }
  return QStringLiteral("Rows: %1 of %2%3")
      .arg(model_->shownCount())
      .arg(model_->total())
      .arg(words.isEmpty() ? QString()
                           : QStringLiteral("; filter: ") + words.join(QStringLiteral("; ")));
}

// The open file's name in the home folder, with its last suffix replaced: "log.1.dat" and "pdf"
// give "log.1.pdf".
QString ViewerWindow::SuggestedName(const QString& extension) const {
  const QFileInfo info(openPath());
  return QDir(QDir::homePath()).filePath(info.completeBaseName() + QLatin1Char('.') + extension);
}

QString ViewerWindow::OpenFolderToStart() const {
  // The archive's UploadData (the downloads' first), else home: never the
  // folder the program happens to run from.
  QStringList roots;
  if (!uploadRoot_.isEmpty()) {
    roots << QDir(uploadRoot_).absolutePath();
  }
  roots << archive_->roots();
  for (const QString& root : roots) {
    // The first root that has the data folder wins, so the downloads come before folders the user
    // added.
    const QString data = QDir(root).filePath(UploadDataFolder());
    if (QFileInfo(data).isDir()) {
      return data;
    }
  }
  return QDir::homePath();
}

void ViewerWindow::OpenFilesDialog() {
  const QStringList files = dialogs_.OpenFiles(this, OpenFolderToStart());
  if (!files.isEmpty()) {
    OpenPaths(files);
  }
}

// Starts at the upload root. A cancelled dialog returns an empty string and adds nothing.
void ViewerWindow::OpenFolderDialog() {
  const QString folder = dialogs_.OpenFolder(this, uploadRoot_);
  if (!folder.isEmpty()) {
    AddFolder(folder);
  }
}

// Returns an empty string on success, else what went wrong. It comes back after the file is
// written, though the window goes on painting in between.
QString ViewerWindow::ExportTo(const QString& path, ExportFormat format) {
  LoadedLog* log = loader_.log();
  if (log == nullptr || !log->complete || log->path.isEmpty()) {
    return QStringLiteral("No file is open");
  }
  // Written in a worker: the window keeps painting meanwhile.
  const std::vector<std::uint32_t> rows = model_->shown();
  QString error;
  bool done = false;
  // The event loop below still delivers events, so the window is disabled to take no clicks or
  // keys until the worker is done.
  setEnabled(false);
  verdict_->setText(QStringLiteral("Exporting %1 rows…").arg(rows.size()));
  QEventLoop wait;
  std::thread worker([&] {
    error = WriteRows(*log, rows, format, path);
    // The loop object belongs to this thread, so the queued call runs here and `done` is read and
    // written in one thread. It can run as soon as the loop below handles events, even if the
    // worker was finished before that.
    QMetaObject::invokeMethod(
        &wait,
        [&] {
          done = true;
          wait.quit();
        },
        Qt::QueuedConnection);
  });
  if (!done) {
    wait.exec();
  }
  // The worker uses this function's locals by reference, so it must have ended before they go. The
  // join also makes `error` ready to read.
  worker.join();
  setEnabled(true);
  UpdateCounts();
  return error;
}

void ViewerWindow::ExportDialog() {
  if (!exportAction_->isEnabled()) {
    return;
  }
  // One filter a format of the registry, its own file name ending in it;
  // the first is the default.
  const auto text = [](std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  };
  QStringList filters;
  for (const ExportFormatInfo& info : ExportFormats()) {
    filters << text(info.name) + QStringLiteral(" (*.") + text(info.extensions[0]) +
                   QLatin1Char(')');
  }
  QString selected = filters.front();
  const QString path = dialogs_.SaveFile(this, QStringLiteral("Export the rows shown"),
                                         SuggestedName(text(ExportFormats()[0].extensions[0])),
                                         filters.join(QStringLiteral(";;")), &selected);
  if (path.isEmpty()) {
    return;
  }
  // The filter chosen, unless it is the default and the name's ending asks
  // for another format.
  ExportFormat format = ExportFormats()[std::max<qsizetype>(0, filters.indexOf(selected))].format;
  const ExportFormatInfo* byName = ExportFormatOfPath(path.toStdString());
  // A name whose ending belongs to no format leaves the default in place. A filter other than the
  // default wins over the name's ending.
  if (format == ExportFormats()[0].format && byName != nullptr) {
    format = byName->format;
  }
  const QString error = ExportTo(path, format);
  if (!error.isEmpty()) {
    dialogs_.ShowError(this, error);
  } else {
    statusBar()->showMessage(
        QStringLiteral("Exported %1 rows to %2").arg(model_->shownCount()).arg(path), 8000);
  }
}

// Gathers the text above a printed table; the PDF export and the printer share it. A log in which
// no unit number was found says "unknown" instead of printing a number that was never read.
PrintHeading ViewerWindow::Heading() const {
  PrintHeading heading;
  heading.file = openPath();
  const IndexSummary& s = loader_.log()->summary;
  heading.unit = s.unitIdHeld ? QString::number(s.unitId) : QStringLiteral("unknown");
  heading.verdict = VerdictText(*loader_.log());
  heading.shown = FilterWords();
  return heading;
}

QString ViewerWindow::ExportPdfTo(const QString& path) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(QPageLayout::Landscape);
  // The page is set up before PrintTable draws on it. A landscape A4 page of 297 by 210 mm keeps
  // 273 by 186 mm inside these margins.
  writer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
  writer.setResolution(300);
  writer.setTitle(QFileInfo(openPath()).fileName());
  writer.setCreator(QString::fromLatin1(kTitle));
  // A result of 0 is taken as failure; the text returned is then shown by the caller.
  if (PrintTable(writer, Heading(), *model_) == 0) {
    return QStringLiteral("Cannot write file %1").arg(path);
  }
  return {};
}

void ViewerWindow::ExportPdfDialog() {
  if (!pdfAction_->isEnabled()) {
    return;
  }
  QString selected = QStringLiteral("PDF (*.pdf)");
  const QString path = dialogs_.SaveFile(this, QStringLiteral("Export the rows shown as PDF"),
                                         SuggestedName(QStringLiteral("pdf")), selected, &selected);
  if (path.isEmpty()) {
    return;
  }
  const QString error = ExportPdfTo(path);
  if (!error.isEmpty()) {
    dialogs_.ShowError(this, error);
  }
}

// Orientation and document name are set before the dialog opens, so the user starts from them and
// can change them there. Nothing is drawn when it is cancelled.
void ViewerWindow::PrintDialog() {
  if (!printAction_->isEnabled()) {
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setDocName(QFileInfo(openPath()).fileName());
  if (!dialogs_.Print(this, printer)) {
    return;
  }
  if (PrintTable(printer, Heading(), *model_) == 0) {
    dialogs_.ShowError(this, QStringLiteral("The printer could not be used"));
  }
}

void ViewerWindow::CopySelection() {
  const QModelIndexList selected = table_->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    return;
  }
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (const QModelIndex& i : selected) {
    rows.push_back(i.row());
  }
  // The selection comes in the order it was made, not in the table's. Sorting before the cut makes
  // the copy follow the table, so of 100001 selected rows the last one in the table is left out.
  std::sort(rows.begin(), rows.end());
  const bool cut = rows.size() > static_cast<std::size_t>(kMaxCopiedRows);
  if (cut) {
    rows.resize(kMaxCopiedRows);
  }
  QString text;
  for (const int r : rows) {
    for (int c = 0; c < RecordTableModel::kColumnCount; ++c) {
      if (c > 0) {
        text += QLatin1Char('\t');
      }
      // Cells are separated by tabs and rows end in a newline, which spreadsheets take as columns
      // and rows.
      text += model_->Cell(r, c);
    }
    text += QLatin1Char('\n');
  }
  QGuiApplication::clipboard()->setText(text);
  statusBar()->showMessage(
      cut ? QStringLiteral("Copied the first %1 rows; Export… writes them all").arg(kMaxCopiedRows)
      : rows.size() == 1 ? QStringLiteral("Copied 1 row")
                         : QStringLiteral("Copied %1 rows").arg(rows.size()),
      8000);
}

bool ViewerWindow::NextMarked(bool backwards) {
  const int rows = model_->rowCount();
  // Without a current row the search starts just outside the table: -1 going forwards, so row 0 is
  // looked at first, or `rows` going backwards, so the last row is. The current row itself is
  // skipped, and the search stops at the end without wrapping round.
  const int current =
      table_->currentIndex().isValid() ? table_->currentIndex().row() : (backwards ? rows : -1);
  for (int r = current + (backwards ? -1 : 1); r >= 0 && r < rows; r += backwards ? -1 : 1) {
    if (model_->RuleOfRow(r) != nullptr) {
      table_->setCurrentIndex(model_->index(r, 0));
      table_->scrollTo(model_->index(r, 0), QAbstractItemView::PositionAtCenter);
      statusBar()->showMessage(QStringLiteral("Row %1: %2")
                                   .arg(r + 1)
                                   .arg(QString::fromLatin1(model_->RuleOfRow(r)->name)),
                               5000);
      return true;
    }
  }
  statusBar()->showMessage(backwards ? QStringLiteral("No marked row before this one")
                                     : QStringLiteral("No marked row after this one"),
                           5000);
  return false;
}

// Makes a row current and returns an empty string, or returns why there is none. Searches the rows
// shown, so an entry hidden by the filter is not found.
QString ViewerWindow::GoTo(const QString& where) {
  const LoadedLog* log = loader_.log();
  const QString text = where.trimmed();
  if (log == nullptr || model_->rowCount() == 0) {
    return QStringLiteral("No rows to go to");
  }
  bool isNumber = false;
  // A text of digits alone is an offset: "2003" means byte 2003, not the year. Dates fail this
  // test because of their dashes.
  const qulonglong offset = text.toULongLong(&isNumber);
  std::optional<int> found;
  if (isNumber) {
    // The row at the offset, else the one before it in the file.
    std::uint64_t best = 0;
    // All rows are looked at, since the table may be sorted by something other than the offset.
    // With rows at 0, 64 and 128, offset 100 leads to 64. Rows at the same offset give the last of
    // them in the table.
    for (int r = 0; r < model_->rowCount(); ++r) {
      const std::uint64_t at = log->entries[model_->EntryOfRow(static_cast<std::size_t>(r))].offset;
      if (at <= offset && (!found || at >= best)) {
        best = at;
        found = r;
      }
    }
    if (!found) {
      return QStringLiteral("No row at or before offset %1").arg(offset);
    }
  } else {
    QDateTime t;
    // The first format that fits is taken. A date alone means its midnight.
    for (const QString& format :
         {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd HH:mm"),
          QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"), QStringLiteral("yyyy-MM-dd")}) {
      t = QDateTime::fromString(text, format);
      if (t.isValid()) {
        break;
      }
    }
    if (!t.isValid()) {
      return QStringLiteral(
                 "\"%1\" is neither a record offset nor a UTC time such as 2003-07-15 08:00")
          .arg(text);
    }
    // Keeps the date and clock as typed and declares them UTC; a conversion would shift them by
    // the machine's own time zone. "2003-07-15 08:00" stays 08:00 UTC everywhere.
    t.setTimeZone(QTimeZone::utc());
    const qint64 wanted = t.toSecsSinceEpoch();
    // The first row at or after the time, in the table's order.
    std::uint32_t best = 0;
    for (int r = 0; r < model_->rowCount(); ++r) {
      const PackedEntry& e = log->entries.Packed(model_->EntryOfRow(static_cast<std::size_t>(r)));
      // Looks for the earliest time that is not before the wanted one: with rows at 08:05, 07:50
      // and 08:01 and 08:00 wanted, it is 08:01. Equal times give the first row in the table,
      // because of the strict comparison, and entries without a time are passed over.
      if (e.Has(kHasTime) && e.timestamp() >= wanted && (!found || e.timestamp() < best)) {
        best = e.timestamp();
        found = r;
      }
    }
    if (!found) {
      return QStringLiteral("No row at or after %1 UTC").arg(t.toString(kTimeFormat));
    }
  }
  // Making the row current also fills the detail pane, through the selection model's signal.
  table_->setCurrentIndex(model_->index(*found, 0));
  table_->scrollTo(model_->index(*found, 0), QAbstractItemView::PositionAtCenter);
  return {};
}

void ViewerWindow::GoToDialog() {
  const QString where =
      dialogs_.AskText(this, QStringLiteral("Go To"), QStringLiteral("Record offset or UTC time:"));
  if (where.isEmpty()) {
    return;
  }
  const QString error = GoTo(where);
  if (!error.isEmpty()) {
    statusBar()->showMessage(error, 8000);
  }
}

// Selects the former text, so that typing replaces it.
void ViewerWindow::FocusFilter() {
  filterText_->setFocus(Qt::ShortcutFocusReason);
  filterText_->selectAll();
}

QStringList ViewerWindow::LaneNamesSetting() const {
  QSettings s(kSettingsOwner, kSettingsName);
  return s.value(QStringLiteral("laneNames")).toStringList();
}

// A name's place in the list is its lane, so empty names in the middle are kept and those at the
// end dropped. "Door,,Gate" stores three entries with lane 1 empty. Names beyond the eighth are
// ignored, and missing ones count as empty.
void ViewerWindow::SetLaneNamesSetting(const QStringList& names) {
  QStringList kept;
  for (int lane = 0; lane < 8; ++lane) {
    kept << names.value(lane).trimmed();
  }
  while (!kept.isEmpty() && kept.last().isEmpty()) {
    kept.removeLast();
  }
  QSettings s(kSettingsOwner, kSettingsName);
  // With no names left the key is removed, so the setting reads as an empty list again. A lone
  // comma ends up here: it splits into two empty names.
  if (kept.isEmpty()) {
    s.remove(QStringLiteral("laneNames"));
  } else {
    s.setValue(QStringLiteral("laneNames"), kept);
  }
  ApplyLaneNames();
}

void ViewerWindow::ApplyLaneNames() {
  const QStringList own = LaneNamesSetting();
  std::array<QString, 8> names;
  for (std::size_t lane = 0; lane < names.size(); ++lane) {
    // The configuration's name wins lane by lane, so a stored name still serves a lane the
    // configuration leaves empty.
    names[lane] = configLanes_[lane].isEmpty() ? own.value(static_cast<int>(lane)).trimmed()
                                               : configLanes_[lane];
  }
  timeline_->SetLaneNames(names);  // "In N" where neither names it
}

void ViewerWindow::LaneNamesDialog() {
  const QString text = dialogs_.AskText(
      this, QStringLiteral("Lane Names"),
      QStringLiteral("Names of the digital inputs In 0 to In 7, separated by commas "
                     "(the configuration file's [inputs] come first; a lone comma "
                     "gives every lane its default):"));
  // An empty answer also means a cancelled dialog, so it changes nothing; this is why clearing the
  // names takes a comma.
  if (!text.isEmpty()) {
    SetLaneNamesSetting(text.split(QLatin1Char(',')));
  }
}

// A value that was never stored is skipped, which leaves the sizes the constructor has set. The
// keys must match those in SaveSettings.
void ViewerWindow::RestoreSettings() {
  QSettings s(kSettingsOwner, kSettingsName);
  if (const QByteArray g = s.value(QStringLiteral("geometry")).toByteArray(); !g.isEmpty()) {
    restoreGeometry(g);
  }
  if (const QByteArray a = s.value(QStringLiteral("archiveSplitter")).toByteArray(); !a.isEmpty()) {
    split_->restoreState(a);
  }
  if (const QByteArray t = s.value(QStringLiteral("timelineSplitter")).toByteArray();
      !t.isEmpty()) {
    rightSplit_->restoreState(t);
  }
}

void ViewerWindow::SaveSettings() const {
  QSettings s(kSettingsOwner, kSettingsName);
  s.setValue(QStringLiteral("geometry"), saveGeometry());
  s.setValue(QStringLiteral("archiveSplitter"), split_->saveState());
  s.setValue(QStringLiteral("timelineSplitter"), rightSplit_->saveState());
}

// Saved before the event is passed on, while the window still has its size and splitter positions.
void ViewerWindow::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QMainWindow::closeEvent(event);
}

// One local file among the URLs is enough to accept the drag; without acceptance no drop would
// follow. Links to other places are left out later, in dropEvent.
void ViewerWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) {
    for (const QUrl& url : event->mimeData()->urls()) {
      if (url.isLocalFile()) {
        event->acceptProposedAction();
        return;
      }
    }
  }
}

// Takes the same way as files from the open dialog: folders go to the archive pane, and the first
// file is opened.
void ViewerWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) {
      paths << url.toLocalFile();
    }
  }
  if (!paths.isEmpty()) {
    event->acceptProposedAction();
    OpenPaths(paths);
  }
}

}  // namespace trel::viewer
