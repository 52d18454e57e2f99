// SPDX-License-Identifier: MIT
#include "viewer/archive_pane.h"

#include <QApplication>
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

#include "platform/archive_files.h"
#include "platform/posix_files.h"

namespace trel::viewer {
namespace {

constexpr int kRescanDelayMs = 250;
constexpr std::size_t kSurveyBatch = 48;

// First to last record: the days in the column (the end without its year
// when it is the same), the times in the tooltip.
QString Span(const ArchiveEntry& e, bool withTimes) {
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
  static std::map<QString, QIcon> cache;
  if (const auto it = cache.find(word); it != cache.end()) {
    return it->second;
  }
  const auto pixmap = kPixmaps.find(word);
  const QIcon icon = QApplication::style()->standardIcon(
      pixmap != kPixmaps.end() ? pixmap->second : QStyle::SP_BrowserReload);
  cache[word] = icon;
  return icon;
}

const QString kVerifying = QStringLiteral("verifying…");

// A file opened on its own, as the listing describes it.
ArchiveFile LooseFile(const QString& path) {
  const QFileInfo info(path);
  ArchiveFile f;
  f.path = info.absoluteFilePath().toStdString();
  f.name = info.fileName().toStdString();
  f.year = info.dir().dirName().toStdString();
  f.unit = QFileInfo(info.dir().absolutePath()).dir().dirName().toStdString();
  f.kind = ArchiveKindOfName(f.name).value_or(ArchiveKind::Dat);
  f.bytes = static_cast<std::uint64_t>(info.size());
  f.mtimeNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
  return f;
}

}  // namespace

struct ArchivePane::Root {
  QString folder;
  QStandardItem* item = nullptr;
  bool loose = false;
  struct Known {
    ArchiveFile file;
    QStandardItem* item = nullptr;
  };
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
  // Columns fitted once the tree has settled: fitting them to their
  // contents on every new row would cost the whole tree each time.
  view_->header()->setStretchLastSection(true);
  connect(this, &ArchivePane::settled, this, [this] {
    for (int c = 0; c < kColumnCount - 1; ++c) {
      view_->resizeColumnToContents(c);
    }
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  connect(view_, &QTreeView::activated, this, &ArchivePane::OnActivated);
  connect(view_, &QTreeView::clicked, this, &ArchivePane::OnActivated);

  rescanTimer_ = new QTimer(this);
  rescanTimer_->setSingleShot(true);
  rescanTimer_->setInterval(kRescanDelayMs);
  connect(rescanTimer_, &QTimer::timeout, this, [this] {
    for (const auto& root : roots_) {
      Rescan(*root);
    }
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          [this] { rescanTimer_->start(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
    if (!rescanTimer_->isActive()) {  // a steady writer must not put it off
      rescanTimer_->start();
    }
  });
  worker_ = std::thread([this] { RunJobs(); });
}

ArchivePane::~ArchivePane() {
  {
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
  model_->insertRow(static_cast<int>(roots_.size()), row);
  view_->expand(r->item->index());
  roots_.push_back(std::move(r));
  Rescan(*roots_.back());
}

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
    opened_->item->appendRow(row);
    opened_->files[f.path] = {f, name};
    SetRowState(name, nullptr);
    job.survey.push_back(f);
  }
  view_->expand(opened_->item->index());
  if (!job.survey.empty()) {
    Enqueue(std::move(job));
  }
}

void ArchivePane::Rescan(Root& root) {
  Job job;
  job.root = &root;
  job.rescan = true;
  Enqueue(std::move(job));
}

void ArchivePane::Enqueue(Job job) {
  ++running_;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wakeup_.notify_all();
}

void ArchivePane::RunJobs() {
  PosixFileSystem files;
  SystemClock clock;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wakeup_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.erase(jobs_.begin());
    }
    Root* root = job.root;
    if (job.rescan) {
      auto scan = std::make_shared<ArchiveScan>(FindArchiveFiles(root->folder.toStdString()));
      QMetaObject::invokeMethod(
          this, [this, root, scan] { ApplyScan(root, *scan); }, Qt::QueuedConnection);
    } else {
      // In batches, so that the tree fills in as files are verified.
      SurveyOptions options;
      options.cancel = &stop_;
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
          if (--running_ == 0 && !rescanTimer_->isActive()) {
            emit settled();
          }
        },
        Qt::QueuedConnection);
  }
}

void ArchivePane::Watch(Root& root, const ArchiveScan& scan) {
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
    if (f.kind == ArchiveKind::Tmp && !files.contains(path)) {
      watcher_.addPath(path);
    }
  }
}

void ArchivePane::ApplyScan(Root* root, const ArchiveScan& scan) {
  Watch(*root, scan);
  root->item->setToolTip(QString::fromStdString(scan.uploadData) +
                         (scan.found ? QString() : QStringLiteral(" (not there yet)")));
  std::map<std::string, const ArchiveFile*> found;
  for (const ArchiveFile& f : scan.files) {
    found[f.path] = &f;
  }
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
      if (it->second.file.bytes == f.bytes && it->second.file.mtimeNs == f.mtimeNs) {
        continue;  // unchanged: its verdict stands
      }
      it->second.file = f;
      SetRowState(it->second.item, nullptr);
      job.survey.push_back(f);
      continue;
    }
    QStandardItem* year =
        YearItem(UnitItem(*root, QString::fromStdString(f.unit)), QString::fromStdString(f.year));
    const QString name = QString::fromStdString(f.name);
    // Newest first: names are month, day and time, so they sort by age.
    int at = 0;
    while (at < year->rowCount() && year->child(at)->text() > name) {
      ++at;
    }
    // A file opened on its own that this folder holds is listed here only.
    if (opened_ && root != opened_.get() && opened_->files.count(f.path) != 0) {
      RemoveFile(*opened_, f.path);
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
  if (!job.survey.empty()) {
    Enqueue(std::move(job));
  }
}

QStandardItem* ArchivePane::UnitItem(Root& root, const QString& unit) {
  // Units in the listing's order: numbers by value, then names.
  bool isNumber = false;
  const qulonglong value = unit.toULongLong(&isNumber);
  int at = 0;
  for (; at < root.item->rowCount(); ++at) {
    QStandardItem* u = root.item->child(at);
    if (u->text() == unit) {
      return u;
    }
    bool otherNumber = false;
    const qulonglong other = u->text().toULongLong(&otherNumber);
    const bool before = isNumber && otherNumber   ? value < other
                        : isNumber != otherNumber ? isNumber
                                                  : unit < u->text();
    if (before) {
      break;
    }
  }
  auto* item = new QStandardItem(unit);
  item->setToolTip(QStringLiteral("Unit %1").arg(unit));
  QList<QStandardItem*> row = {item};
  for (int c = 1; c < kColumnCount; ++c) {
    row << new QStandardItem();
  }
  root.item->insertRow(at, row);
  view_->expand(item->index());
  return item;
}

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
  QStandardItem* item = it->second.item;
  root.files.erase(it);
  QStandardItem* year = item->parent();
  year->removeRow(item->row());
  if (year == root.item) {
    return;  // a file opened on its own: no unit or year rows
  }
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
    if (it == root->files.end() || it->second.file.mtimeNs != e.file.mtimeNs ||
        it->second.file.bytes != e.file.bytes) {
      continue;  // gone or changed again since: a newer survey follows
    }
    SetRowState(it->second.item, &e);
  }
}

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
}

QStandardItem* ArchivePane::FileItem(const QString& path) const {
  const std::string key = QFileInfo(path).absoluteFilePath().toStdString();
  for (const auto& r : roots_) {
    if (const auto it = r->files.find(key); it != r->files.end()) {
      return it->second.item;
    }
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
  return item->parent()->child(item->row(), kState)->text();
}

void ArchivePane::OnActivated(const QModelIndex& index) {
  const QModelIndex name = index.sibling(index.row(), kName);
  const QString path = name.data(kPathRole).toString();
  if (!path.isEmpty()) {
    emit fileChosen(path);
  }
}

}  // namespace trel::viewer
