// SPDX-License-Identifier: MIT
#include "viewer/archive_pane.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMetaObject>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimeZone>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "core/text/shown_text.h"
#include "platform/archive_files.h"
#include "platform/config.h"
#include "platform/posix_files.h"

namespace trel::viewer {
namespace {

// Directory changes restart this wait, so a burst of them ends in one rescan, 250 ms after the
// last.
constexpr int kRescanDelayMs = 250;
// Files verified between two updates of the tree. A larger batch means fewer updates but a longer
// wait for the first states.
constexpr std::size_t kSurveyBatch = 48;

// First to last record: the days in the column (the end without its year
// when it is the same), the times in the tooltip.
QString Span(const ArchiveEntry& e, bool withTimes) {
  // Without both ends there is no span. The empty string also clears a cell that showed one
  // before.
  if (!e.firstTime || !e.lastTime) {
    return {};
  }
  const QDateTime from = QDateTime::fromSecsSinceEpoch(*e.firstTime, QTimeZone::utc());
  const QDateTime to = QDateTime::fromSecsSinceEpoch(*e.lastTime, QTimeZone::utc());
  if (withTimes) {
    return QStringLiteral("%1 – %2 UTC")
        .arg(from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             to.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }
  // 14 to 18 July 2003 reads "2003-07-14 – 07-18"; a log that runs over New Year keeps both years,
  // as in "2003-12-29 – 2004-01-02".
  return QStringLiteral("%1 – %2").arg(
      from.toString(QStringLiteral("yyyy-MM-dd")),
      to.toString(from.date().year() == to.date().year() ? QStringLiteral("MM-dd")
                                                         : QStringLiteral("yyyy-MM-dd")));
}

// The style's icons, looked up once: a lookup per row costs more than the row.
QIcon StateIcon(const QString& word) {
  static const std::map<QString, QStyle::StandardPixmap> kPixmaps = {
      {QStringLiteral("sound"), QStyle::SP_DialogApplyButton},
      {QStringLiteral("damaged"), QStyle::SP_MessageBoxWarning},
      {QStringLiteral("incomplete"), QStyle::SP_MessageBoxInformation},
      {QStringLiteral("unreadable"), QStyle::SP_MessageBoxCritical},
  };
  // Unlocked, because the calls come from code that fills the tree on the GUI thread; the worker
  // must not call this.
  static std::map<QString, QIcon> cache;
  if (const auto it = cache.find(word); it != cache.end()) {
    return it->second;
  }
  const auto pixmap = kPixmaps.find(word);
  // A word that is no state name, such as kVerifying, gets the reload icon.
  const QIcon icon = QApplication::style()->standardIcon(
      pixmap != kPixmaps.end() ? pixmap->second : QStyle::SP_BrowserReload);
  cache[word] = icon;
  return icon;
}

// The text of a row whose survey is still due. SetRowState shows it when it is given no entry.
const QString kVerifying = QStringLiteral("verifying…");

// A file opened on its own, as the listing describes it.
ArchiveFile LooseFile(const QString& path) {
  // Year and unit are read from the two folders above the file: ".../4711/2003/x" gives year
  // "2003" and unit "4711". Elsewhere they are just the names of those folders, and the rows of
  // the opened group don't use them.
  const QFileInfo info(path);
  ArchiveFile f;
  f.path = info.absoluteFilePath().toStdString();
  f.name = info.fileName().toStdString();
  f.year = info.dir().dirName().toStdString();
  f.unit = QFileInfo(info.dir().absolutePath()).dir().dirName().toStdString();
  // The user chose this file, so a name that tells no kind is still taken, as a data file.
  f.kind = ArchiveKindOfName(f.name).value_or(ArchiveKind::Dat);
  f.bytes = static_cast<std::uint64_t>(info.size());
  // Whole milliseconds scaled to nanoseconds, so the last six digits are zero. ApplyEntries
  // compares this value with the one the survey hands back, not with a fresh reading.
  f.mtimeNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
  return f;
}

}  // namespace

// One top row of the tree and the files listed under it. Jobs and queued results hold plain
// pointers to a Root, so it lives on the heap behind a unique_ptr and must stay there as long as
// the pane works; growing roots_ then doesn't move it.
struct ArchivePane::Root {
  QString folder;
  QStandardItem* item = nullptr;
  // Set for the "Opened files" group, which has no folder, is not in roots_ and is therefore never
  // rescanned.
  bool loose = false;
  struct Known {
    ArchiveFile file;
    // The item of the name column. The model owns it, so the entry has to leave the map when its
    // row is removed, as RemoveFile does.
    QStandardItem* item = nullptr;
  };
  // Keyed by full path. A renamed file is thus one path gone and one new path, with a new row and
  // a new survey.
  std::map<std::string, Known> files;
};

ArchivePane::ArchivePane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("archivePane"));
  model_ = new QStandardItemModel(0, kColumnCount, this);
  model_->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("State"),
                                     QStringLiteral("Records"), QStringLiteral("Time span (UTC)")});
  view_ = new QTreeView(this);
  view_->setObjectName(QStringLiteral("archiveTree"));
  view_->setAccessibleName(QStringLiteral("Archive"));
  view_->setAccessibleDescription(
      QStringLiteral("Data files by unit and year, newest first, with their state"));
  view_->setModel(model_);
  view_->setUniformRowHeights(true);
  view_->setIndentation(14);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  openTogether_ = new QAction(QStringLiteral("Open &together"), this);
  connect(openTogether_, &QAction::triggered, this, &ArchivePane::OpenSelectedTogether);
  view_->addAction(openTogether_);
  view_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // Columns fitted once the tree has settled: fitting them to their
  // contents on every new row would cost the whole tree each time.
  view_->header()->setStretchLastSection(true);
  // Emitted when the last job has been applied. The last column is left out of the loop because it
  // stretches.
  connect(this, &ArchivePane::settled, this, [this] {
    for (int c = 0; c < kColumnCount - 1; ++c) {
      view_->resizeColumnToContents(c);
    }
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  problemsBox_ = new QCheckBox(QStringLiteral("&Problems only"), this);
  problemsBox_->setObjectName(QStringLiteral("problemsOnly"));
  problemsBox_->setAccessibleName(
      QStringLiteral("Show only damaged, incomplete and unreadable files"));
  connect(problemsBox_, &QCheckBox::toggled, this, &ArchivePane::SetProblemsOnly);
  layout->addWidget(problemsBox_);
  layout->addWidget(view_);
  // Enter (or a double click) on several files, or on a unit or year row,
  // opens them together; on one file row it opens that file.
  connect(view_, &QTreeView::activated, this, [this](const QModelIndex& index) {
    const QModelIndexList rows = view_->selectionModel()->selectedRows(kName);
    // The click may fall in any column, but only the name column carries the path. Root, unit and
    // year rows have none, which is how file rows are told apart throughout the pane.
    const bool fileRow = !index.sibling(index.row(), kName).data(kPathRole).toString().isEmpty();
    if (rows.size() > 1 || !fileRow) {
      OpenSelectedTogether();
    } else {
      OnActivated(index);
    }
  });
  connect(view_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    if (view_->selectionModel()->selectedRows(kName).size() <= 1) {  // not while picking several
      OnActivated(index);
    }
  });

  rescanTimer_ = new QTimer(this);
  rescanTimer_->setSingleShot(true);
  rescanTimer_->setInterval(kRescanDelayMs);
  connect(rescanTimer_, &QTimer::timeout, this, [this] {
    // A changed directory isn't traced back to its root: all roots are scanned again, and
    // ApplyScan leaves files with the same size and time alone.
    for (const auto& root : roots_) {
      Rescan(*root);
    }
  });
  // start() on a running timer begins the wait anew, so the scan comes when the folder has been
  // quiet for the whole delay.
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          [this] { rescanTimer_->start(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
    if (!rescanTimer_->isActive()) {  // a steady writer must not put it off
      rescanTimer_->start();
    }
  });
  // Started last, when the timer and the widgets that its results reach already exist.
  worker_ = std::thread([this] { RunJobs(); });
}

ArchivePane::~ArchivePane() {
  {
    // Set under the lock, so that the worker can't test its condition, miss the change and then
    // sleep through the wakeup. The flag also cancels a survey under way. The join has to come
    // before the members are destroyed, since the worker uses the queue and the roots.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wakeup_.notify_all();
  worker_.join();
}

QString ArchivePane::StateWord(ArchiveState state) {
  return QString::fromLatin1(ArchiveStateName(state));
}

QStringList ArchivePane::roots() const {
  QStringList out;
  for (const auto& r : roots_) {
    out << r->folder;
  }
  return out;
}

// A pending rescan counts as work, because its timer will queue jobs although none is running yet.
bool ArchivePane::idle() const { return running_ == 0 && !rescanTimer_->isActive(); }

void ArchivePane::AddRoot(const QString& folder, const QString& title) {
  QString root = QDir(folder).absolutePath();
  // An UploadData folder itself: its parent is the root.
  if (QFileInfo(root).fileName() == UploadDataFolder() &&
      !QFileInfo::exists(root + QLatin1Char('/') + UploadDataFolder())) {
    root = QFileInfo(root).absolutePath();
  }
  for (const auto& r : roots_) {
    if (r->folder == root) {
      return;
    }
  }
  auto r = std::make_unique<Root>();
  r->folder = root;
  r->item = new QStandardItem(title.isEmpty() ? QFileInfo(root).fileName() : title);
  r->item->setToolTip(root + QLatin1Char('/') + UploadDataFolder());
  QList<QStandardItem*> row = {r->item};
  for (int c = 1; c < kColumnCount; ++c) {
    row << new QStandardItem();
  }
  // Inserted after the roots so far rather than appended, which keeps the "Opened files" group at
  // the bottom.
  model_->insertRow(static_cast<int>(roots_.size()), row);
  view_->expand(r->item->index());
  roots_.push_back(std::move(r));
  Rescan(*roots_.back());
}

// Lists single files in a group of their own, made on the first call, and queues one survey for
// those that are new to it.
void ArchivePane::AddFiles(const QStringList& paths) {
  if (!opened_) {
    opened_ = std::make_unique<Root>();
    opened_->loose = true;
    opened_->item = new QStandardItem(QStringLiteral("Opened files"));
    QList<QStandardItem*> row = {opened_->item};
    for (int c = 1; c < kColumnCount; ++c) {
      row << new QStandardItem();
    }
    model_->appendRow(row);
  }
  Job job;
  job.root = opened_.get();
  for (const QString& p : paths) {
    const ArchiveFile f = LooseFile(p);
    // Also catches a path given twice in the same call, as each file enters the map before the
    // next is looked at.
    if (opened_->files.count(f.path) != 0) {
      continue;
    }
    auto* name = new QStandardItem(QString::fromStdString(f.name));
    name->setData(QString::fromStdString(f.path), kPathRole);
    name->setToolTip(QString::fromStdString(f.path));
    QList<QStandardItem*> row = {name};
    for (int c = 1; c < kColumnCount; ++c) {
      row << new QStandardItem();
    }
    // The row must be in the tree before SetRowState, which finds the other cells through the
    // item's parent.
    opened_->item->appendRow(row);
    opened_->files[f.path] = {f, name};
    SetRowState(name, nullptr);
    job.survey.push_back(f);
  }
  // ApplyScan hides the group when its last file moves to a root, so it has to be shown again
  // here.
  view_->setRowHidden(opened_->item->row(), QModelIndex(), false);
  view_->expand(opened_->item->index());
  if (!job.survey.empty()) {
    Enqueue(std::move(job));
  }
}

// Only queues the scan. The folder is read on the worker, and ApplyScan brings the tree up to date
// later.
void ArchivePane::Rescan(Root& root) {
  Job job;
  job.root = &root;
  job.rescan = true;
  Enqueue(std::move(job));
}

void ArchivePane::Enqueue(Job job) {
  // Counted outside the lock because running_ changes on the GUI thread only: up here, down in the
  // call that RunJobs queues after each job.
  ++running_;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wakeup_.notify_all();
}

// The worker's loop: takes jobs in the order they were queued, does the file work and posts the
// results to the GUI thread. It must not touch the tree, nor a root's files map, which the GUI
// thread changes without a lock.
void ArchivePane::RunJobs() {
  PosixFileSystem files;
  SystemClock clock;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wakeup_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Stopping wins over waiting jobs: they are dropped, not finished.
      if (stop_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.erase(jobs_.begin());
    }
    Root* root = job.root;
    if (job.rescan) {
      // Shared, so that the result lives until the queued call has run, long after this turn of
      // the loop. Of the root only the folder is read here, and that was set before its first job
      // was queued.
      auto scan = std::make_shared<ArchiveScan>(
          FindArchiveFiles(root->folder.toStdString(), true, folderGate));
      QMetaObject::invokeMethod(
          this, [this, root, scan] { ApplyScan(root, *scan); }, Qt::QueuedConnection);
    } else {
      // In batches, so that the tree fills in as files are verified.
      SurveyOptions options;
      options.cancel = &stop_;
      // 100 files go in batches starting at 0, 48 and 96, the last holding 4. The flag is tested
      // again before each batch, so closing the pane doesn't wait for the whole list.
      for (std::size_t at = 0; at < job.survey.size() && !stop_; at += kSurveyBatch) {
        const std::vector<ArchiveFile> batch(
            job.survey.begin() + static_cast<std::ptrdiff_t>(at),
            job.survey.begin() +
                static_cast<std::ptrdiff_t>(std::min(job.survey.size(), at + kSurveyBatch)));
        auto entries = std::make_shared<std::vector<ArchiveEntry>>(
            SurveyArchive(batch, files, clock, options));
        QMetaObject::invokeMethod(
            this, [this, root, entries] { ApplyEntries(root, *entries); }, Qt::QueuedConnection);
      }
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Queued after the job's results, so they have been applied by now. When ApplyScan has
          // queued a survey, that job is already counted: running_ goes from 1 to 2 and back to 1
          // here, and settled waits for the survey.
          if (--running_ == 0 && !rescanTimer_->isActive()) {
            emit settled();
          }
        },
        Qt::QueuedConnection);
  }
}

void ArchivePane::Watch(Root& root, const ArchiveScan& scan) {
  // The root's folder is watched even when UploadData is missing, so that its creation starts a
  // rescan. Year folders are listed too, since a directory watch reports only changes directly
  // inside it. Folders made later are picked up by the scan that their parent's change sets off.
  QStringList dirs = {root.folder};
  if (scan.found) {
    const QString upload = QString::fromStdString(scan.uploadData);
    dirs << upload;
    const QDir data(upload);
    for (const QString& unit : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString unitDir = data.filePath(unit);
      dirs << unitDir;
      for (const QString& year : QDir(unitDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        dirs << QDir(unitDir).filePath(year);
      }
    }
  }
  const QStringList watched = watcher_.directories();
  for (const QString& d : dirs) {
    if (!watched.contains(d)) {
      watcher_.addPath(d);
    }
  }
  // A download writes its .tmp without touching the folder: the file
  // itself is watched, so that its row follows it as it grows.
  const QStringList files = watcher_.files();
  for (const ArchiveFile& f : scan.files) {
    const QString path = QString::fromStdString(f.path);
    // Other kinds are left to the directory watches, which keeps the number of watched files
    // small.
    if (f.kind == ArchiveKind::Tmp && !files.contains(path)) {
      watcher_.addPath(path);
    }
  }
}

// Brings the tree in line with a scan by differences: rows of vanished files go, changed files
// return to verifying, new files get rows. Rows of unchanged files are not rebuilt, so their
// selection and state survive.
void ArchivePane::ApplyScan(Root* root, const ArchiveScan& scan) {
  Watch(*root, scan);
  root->item->setToolTip(QString::fromStdString(scan.uploadData) +
                         (scan.found ? QString() : QStringLiteral(" (not there yet)")));
  // The files of a folder that can't be listed are missing from the tree:
  // the root's row says so, and which folders and why.
  QStandardItem* unread = model_->item(root->item->row(), kState);
  QStringList why;
  for (const SkippedFolder& folder : scan.skipped) {
    why << QStringLiteral("Cannot open folder %1: %2")
               .arg(QString::fromStdString(ShownText(folder.path)),
                    QString::fromStdString(folder.why));
  }
  unread->setText(why.isEmpty() ? QString()
                  : why.size() == 1
                      ? QStringLiteral("1 folder could not be read")
                      : QStringLiteral("%1 folders could not be read").arg(why.size()));
  unread->setIcon(why.isEmpty() ? QIcon() : StateIcon(QStringLiteral("unreadable")));
  unread->setToolTip(why.join(QLatin1Char('\n')));
  std::map<std::string, const ArchiveFile*> found;
  for (const ArchiveFile& f : scan.files) {
    // Points into the scan, which outlives this call.
    found[f.path] = &f;
  }
  // Collected first and removed afterwards, because RemoveFile erases from the map that this loop
  // walks.
  std::vector<std::string> gone;
  for (const auto& [path, known] : root->files) {
    const auto it = found.find(path);
    if (it == found.end()) {
      gone.push_back(path);
    }
  }
  for (const std::string& path : gone) {
    RemoveFile(*root, path);
  }
  Job job;
  job.root = root;
  for (const ArchiveFile& f : scan.files) {
    auto it = root->files.find(f.path);
    if (it != root->files.end()) {
      // Size and modification time stand for the content; a file is surveyed again when either
      // differs.
      if (it->second.file.bytes == f.bytes && it->second.file.mtimeNs == f.mtimeNs) {
        continue;  // unchanged: its verdict stands
      }
      it->second.file = f;
      // The old state no longer holds for these bytes, so the row shows verifying until the survey
      // reports.
      SetRowState(it->second.item, nullptr);
      job.survey.push_back(f);
      continue;
    }
    QStandardItem* year =
        YearItem(UnitItem(*root, QString::fromStdString(f.unit)), QString::fromStdString(f.year));
    const QString name = QString::fromStdString(f.name);
    // Newest first: names are month, day and time, so they sort by age.
    int at = 0;
    // With rows for 0718 and 0714, a file of 0716 passes the first, stops at the second and goes
    // in at row 1.
    while (at < year->rowCount() && year->child(at)->text() > name) {
      ++at;
    }
    // A file opened on its own that this folder holds is listed here only.
    if (opened_ && root != opened_.get() && opened_->files.count(f.path) != 0) {
      RemoveFile(*opened_, f.path);
      if (opened_->files.empty()) {
        // No file is left on its own: the group is hidden (kept: a survey
        // under way may still name it).
        view_->setRowHidden(opened_->item->row(), QModelIndex(), true);
      }
    }
    auto* item = new QStandardItem(name);
    item->setData(QString::fromStdString(f.path), kPathRole);
    item->setToolTip(QString::fromStdString(f.path));
    QList<QStandardItem*> row = {item};
    for (int c = 1; c < kColumnCount; ++c) {
      row << new QStandardItem();
    }
    year->insertRow(at, row);
    root->files[f.path] = {f, item};
    SetRowState(item, nullptr);
    job.survey.push_back(f);
  }
  // A scan that found nothing new ends here, so rescans don't feed themselves.
  if (!job.survey.empty()) {
    Enqueue(std::move(job));
  }
}

// Finds the unit's row or inserts it at its place.
QStandardItem* ArchivePane::UnitItem(Root& root, const QString& unit) {
  // Units in the listing's order: numbers by value, then names.
  bool isNumber = false;
  const qulonglong value = unit.toULongLong(&isNumber);
  int at = 0;
  for (; at < root.item->rowCount(); ++at) {
    QStandardItem* u = root.item->child(at);
    // The raw unit is kept in a role of its own, because the text may be a label that includes a
    // name.
    const QString uUnit = u->data(Qt::UserRole + 21).toString();
    if (uUnit == unit) {
      return u;
    }
    bool otherNumber = false;
    const qulonglong other = uUnit.toULongLong(&otherNumber);
    // Units 9, 10 and "depot" come in that order: 9 before 10 by value, though as text "10" sorts
    // first, and any number before any name.
    const bool before = isNumber && otherNumber   ? value < other
                        : isNumber != otherNumber ? isNumber
                                                  : unit < uUnit;
    if (before) {
      break;
    }
  }
  QString label = unit;
  // Names are keyed by 32-bit numbers. A unit that is no such number keeps its folder name as
  // label.
  if (bool number = false; unit.toUInt(&number), number) {
    if (const auto it = unitNames_.find(unit.toUInt()); it != unitNames_.end()) {
      label = QString::fromStdString(UnitLabel(it->first, it->second));
    }
  }
  auto* item = new QStandardItem(label);
  item->setData(unit, Qt::UserRole + 21);
  item->setToolTip(QStringLiteral("Unit %1").arg(label));
  QList<QStandardItem*> row = {item};
  for (int c = 1; c < kColumnCount; ++c) {
    row << new QStandardItem();
  }
  root.item->insertRow(at, row);
  // An item has a valid index only once it is in the model, so expanding follows the insertion.
  view_->expand(item->index());
  return item;
}

// Finds the year's row or inserts it. Years compare as text, which is right for four digits: 2003
// goes between 2004 and 2002.
QStandardItem* ArchivePane::YearItem(QStandardItem* unit, const QString& year) {
  int at = 0;
  for (; at < unit->rowCount(); ++at) {
    if (unit->child(at)->text() == year) {
      return unit->child(at);
    }
    if (unit->child(at)->text() < year) {
      break;  // newest first
    }
  }
  auto* item = new QStandardItem(year);
  QList<QStandardItem*> row = {item};
  for (int c = 1; c < kColumnCount; ++c) {
    row << new QStandardItem();
  }
  unit->insertRow(at, row);
  view_->expand(item->index());
  return item;
}

void ArchivePane::RemoveFile(Root& root, const std::string& path) {
  const auto it = root.files.find(path);
  if (it == root.files.end()) {
    return;
  }
  // Item and parent are fetched before anything is removed: removeRow deletes the row's items, and
  // the map entry goes first so that it never holds a dead pointer.
  QStandardItem* item = it->second.item;
  root.files.erase(it);
  QStandardItem* year = item->parent();
  year->removeRow(item->row());
  if (year == root.item) {
    return;  // a file opened on its own: no unit or year rows
  }
  // A year without files goes, and then a unit without years. YearItem and UnitItem build them
  // again when a file needs them.
  if (year->rowCount() == 0 && year->parent() != root.item) {
    QStandardItem* unit = year->parent();
    unit->removeRow(year->row());
    if (unit->rowCount() == 0) {
      root.item->removeRow(unit->row());
    }
  }
}

void ArchivePane::ApplyEntries(Root* root, const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& e : entries) {
    const auto it = root->files.find(e.file.path);
    // Results arrive later than the files change. If a file grew from 1000 to 1200 bytes during
    // its survey and a rescan has seen it, the entry for 1000 bytes is dropped and the row goes on
    // verifying.
    if (it == root->files.end() || it->second.file.mtimeNs != e.file.mtimeNs ||
        it->second.file.bytes != e.file.bytes) {
      continue;  // gone or changed again since: a newer survey follows
    }
    SetRowState(it->second.item, &e);
  }
}

// Fills a file's row from its survey entry, or resets it to verifying when entry is null. The name
// item must already have its parent and its sibling cells.
void ArchivePane::SetRowState(QStandardItem* nameItem, const ArchiveEntry* entry) {
  QStandardItem* parent = nameItem->parent();
  const int row = nameItem->row();
  QStandardItem* state = parent->child(row, kState);
  QStandardItem* records = parent->child(row, kRecords);
  QStandardItem* span = parent->child(row, kSpan);
  const QString word = entry != nullptr ? StateWord(entry->state) : kVerifying;
  state->setText(word);
  state->setIcon(StateIcon(word));
  state->setData(word, Qt::AccessibleTextRole);
  if (entry == nullptr) {
    // An invalid state role marks a file as not yet verified; Summarize and ApplyProblemsOnly both
    // test for it. The other roles may keep older values, since Summarize skips such a row before
    // reading them.
    nameItem->setData(QVariant(), kStateRole);
    state->setToolTip(QString());
    records->setText(QString());
    span->setText(QString());
    return;
  }
  QString tip = QString::fromStdString(entry->verifierLine);
  if (entry->changedSinceStored()) {
    tip += QStringLiteral(" (changed since it was stored)");
  }
  state->setToolTip(tip);
  nameItem->setToolTip(
      QStringLiteral("%1\n%2: %3").arg(QString::fromStdString(entry->file.path), word, tip));
  records->setText(entry->state == ArchiveState::Unreadable ? QString()
                                                            : QString::number(entry->records));
  records->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  span->setText(Span(*entry, false));
  span->setToolTip(Span(*entry, true));
  nameItem->setData(static_cast<int>(entry->state), kStateRole);
  nameItem->setData(static_cast<qulonglong>(entry->records), kRecordsRole);
  // A missing time is stored as an invalid value rather than 0, which Summarize would take for the
  // earliest time of all.
  nameItem->setData(
      entry->firstTime ? QVariant(static_cast<qlonglong>(*entry->firstTime)) : QVariant(),
      kFirstRole);
  nameItem->setData(
      entry->lastTime ? QVariant(static_cast<qlonglong>(*entry->lastTime)) : QVariant(), kLastRole);
  nameItem->setData(QString::fromStdString(entry->downloaded), kDownloadedRole);
  // The year's and the unit's counts follow.
  if (QStandardItem* year = nameItem->parent();
      year != nullptr && year->parent() != nullptr && year->parent()->parent() != nullptr) {
    Summarize(year);
    Summarize(year->parent());
  }
  // The new state may turn a hidden file into a problem or the reverse, and with it the rows
  // above.
  if (problemsOnly_) {
    ApplyProblemsOnly();
  }
}

void ArchivePane::Summarize(QStandardItem* item) {
  // The file rows under it: a year's children, or its years' children.
  std::size_t files = 0;
  std::size_t verifying = 0;
  std::array<std::size_t, 4> states{};  // by ArchiveState
  qulonglong records = 0;
  std::optional<qlonglong> first;
  std::optional<qlonglong> last;
  QString lastDownload;
  QString lastName;
  // Goes down through rows without a path, so the same walk serves a year, one level deep, and a
  // unit, two levels deep.
  const std::function<void(QStandardItem*)> visit = [&](QStandardItem* parent) {
    for (int r = 0; r < parent->rowCount(); ++r) {
      QStandardItem* child = parent->child(r);
      if (child->data(kPathRole).toString().isEmpty()) {
        visit(child);
        continue;
      }
      ++files;
      const QVariant state = child->data(kStateRole);
      if (!state.isValid()) {
        ++verifying;
        continue;
      }
      // The mask keeps the index inside the four counters whatever number the role holds.
      ++states[static_cast<std::size_t>(state.toInt()) & 3];
      records += child->data(kRecordsRole).toULongLong();
      if (const QVariant f = child->data(kFirstRole); f.isValid()) {
        // value_or makes the first time found its own minimum, so no starting value is needed.
        first = std::min(first.value_or(f.toLongLong()), f.toLongLong());
      }
      if (const QVariant l = child->data(kLastRole); l.isValid()) {
        last = std::max(last.value_or(l.toLongLong()), l.toLongLong());
      }
      const QString downloaded = child->data(kDownloadedRole).toString();
      // Compared as text, which is time order as long as the stamps share one year-first form. A
      // file without a stamp can't win.
      if (downloaded > lastDownload) {
        lastDownload = downloaded;
        lastName = child->text();
      }
    }
  };
  visit(item);
  // Never null here: this is called for year and unit rows only, and both have a row above them.
  QStandardItem* parent = item->parent();
  const int row = item->row();
  // Gives for example "5 files, 3 sound, 1 damaged, 1 verifying"; states with no files are left
  // out.
  QStringList words = {files == 1 ? QStringLiteral("1 file")
                                  : QStringLiteral("%1 files").arg(files)};
  const auto add = [&](ArchiveState s) {
    if (const std::size_t n = states[static_cast<std::size_t>(s)]; n != 0) {
      words << QStringLiteral("%1 %2").arg(n).arg(StateWord(s));
    }
  };
  add(ArchiveState::Sound);
  add(ArchiveState::Damaged);
  add(ArchiveState::Incomplete);
  add(ArchiveState::Unreadable);
  if (verifying != 0) {
    words << QStringLiteral("%1 verifying").arg(verifying);
  }
  QStandardItem* state = parent->child(row, kState);
  state->setText(words.join(QStringLiteral(", ")));
  const bool problems = states[static_cast<std::size_t>(ArchiveState::Damaged)] +
                            states[static_cast<std::size_t>(ArchiveState::Incomplete)] +
                            states[static_cast<std::size_t>(ArchiveState::Unreadable)] !=
                        0;
  // No verdict is shown while a file is still being verified. After that one problem of any kind
  // is enough for the warning icon.
  state->setIcon(files == 0 || verifying != 0 ? QIcon()
                 : problems                   ? StateIcon(QStringLiteral("damaged"))
                                              : StateIcon(QStringLiteral("sound")));
  parent->child(row, kRecords)->setText(QString::number(records));
  parent->child(row, kRecords)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QString span;
  if (first && last) {
    // An entry with nothing but the two times, so that Span formats sums and single files alike.
    ArchiveEntry e;
    e.firstTime = static_cast<std::uint32_t>(*first);
    e.lastTime = static_cast<std::uint32_t>(*last);
    span = Span(e, false);
    parent->child(row, kSpan)->setToolTip(Span(e, true));
  }
  parent->child(row, kSpan)->setText(span);
  const QString tip =
      lastDownload.isEmpty()
          ? QString()
          : QStringLiteral("Last download: %1 (%2)")
                .arg(lastDownload.replace(QLatin1Char('T'), QLatin1Char(' ')), lastName);
  state->setToolTip(tip);
  // Kept on the name item as well, where LastDownloadOf reads it.
  item->setData(tip, Qt::UserRole + 20);
}

QString ArchivePane::LastDownloadOf(QStandardItem* item) {
  return item->data(Qt::UserRole + 20).toString();
}

void ArchivePane::SetProblemsOnly(bool only) {
  problemsOnly_ = only;
  if (problemsBox_->isChecked() != only) {
    // Called by the box's own signal and by other code. Without the blocker, setChecked would emit
    // toggled and run this method a second time.
    const QSignalBlocker block(problemsBox_);
    problemsBox_->setChecked(only);
  }
  ApplyProblemsOnly();
}

void ArchivePane::ApplyProblemsOnly() {
  // Hides sound (and not yet verified) files, then rows left without any.
  const std::function<bool(QStandardItem*)> shown = [&](QStandardItem* parent) {
    bool any = false;
    for (int r = 0; r < parent->rowCount(); ++r) {
      QStandardItem* child = parent->child(r);
      bool keep = true;
      if (!child->data(kPathRole).toString().isEmpty()) {
        const QVariant state = child->data(kStateRole);
        keep = !problemsOnly_ ||
               (state.isValid() && state.toInt() != static_cast<int>(ArchiveState::Sound));
      } else {
        // The call must stand first. With the operands swapped, turning the filter off would skip
        // the walk below this row and leave its files hidden.
        keep = shown(child) || !problemsOnly_;
      }
      view_->setRowHidden(r, parent->index(), !keep);
      any = any || keep;
    }
    return any;
  };
  for (int r = 0; r < model_->rowCount(); ++r) {
    // The result is not used: top rows are neither hidden nor shown here, so an emptied "Opened
    // files" group stays as ApplyScan left it.
    shown(model_->item(r));
  }
}

void ArchivePane::SetUnitNames(std::map<std::uint32_t, std::string> names) {
  // UnitItem reads the names when it makes a row, so they have to be set before the first scan is
  // applied; existing rows keep their labels.
  unitNames_ = std::move(names);
}

QStandardItem* ArchivePane::FileItem(const QString& path) const {
  const std::string key = QFileInfo(path).absoluteFilePath().toStdString();
  for (const auto& r : roots_) {
    if (const auto it = r->files.find(key); it != r->files.end()) {
      return it->second.item;
    }
    // The key made from the absolute path failed, so the path is tried just as it was given, in
    // case the listing holds it in that form.
    if (const auto it = r->files.find(path.toStdString()); it != r->files.end()) {
      return it->second.item;
    }
  }
  if (opened_) {
    if (const auto it = opened_->files.find(key); it != opened_->files.end()) {
      return it->second.item;
    }
  }
  return nullptr;
}

QString ArchivePane::StateOf(const QString& path) const {
  QStandardItem* item = FileItem(path);
  if (item == nullptr) {
    return {};
  }
  // This is the text on show, so a file whose survey is still due gives "verifying…" and not a
  // state name.
  return item->parent()->child(item->row(), kState)->text();
}

QStringList ArchivePane::SelectedFiles() const {
  QStringList files;
  const std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& at) {
    const QString path = at.data(kPathRole).toString();
    if (!path.isEmpty()) {
      // With a year and one of its files both selected, the file is met twice but listed once.
      if (!files.contains(path)) {
        files << path;
      }
      return;
    }
    for (int r = 0; r < model_->rowCount(at); ++r) {
      collect(model_->index(r, kName, at));
    }
  };
  QModelIndexList rows = view_->selectionModel()->selectedRows(kName);
  // In the tree's order, whatever the order they were picked in.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
    // Each index becomes its row numbers from the top down, and vectors compare element by
    // element: {0,1} comes before {0,1,2}, and that before {0,2}. A parent thus precedes its
    // children, as on screen.
    std::vector<int> pa;
    std::vector<int> pb;
    for (QModelIndex i = a; i.isValid(); i = i.parent()) {
      pa.insert(pa.begin(), i.row());
    }
    for (QModelIndex i = b; i.isValid(); i = i.parent()) {
      pb.insert(pb.begin(), i.row());
    }
    return pa < pb;
  });
  for (const QModelIndex& row : rows) {
    collect(row);
  }
  return files;
}

void ArchivePane::OpenSelectedTogether() {
  const QStringList files = SelectedFiles();
  // A unit or year that holds a single file opens it just as a click on the file would. With no
  // files nothing is emitted.
  if (files.size() == 1) {
    emit fileChosen(files.first());
  } else if (!files.isEmpty()) {
    emit filesChosenTogether(files);
  }
}

void ArchivePane::OnActivated(const QModelIndex& index) {
  const QModelIndex name = index.sibling(index.row(), kName);
  const QString path = name.data(kPathRole).toString();
  // Root, unit and year rows carry no path, so a click on them opens nothing.
  if (!path.isEmpty()) {
    emit fileChosen(path);
  }
}

}  // namespace trel::viewer
