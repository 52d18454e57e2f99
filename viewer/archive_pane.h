// SPDX-License-Identifier: MIT
// The archive pane: the data files under each upload root (the folder the
// downloads use, and any folder opened), as a tree unit -> year -> file,
// newest first. Each file shows its state by an icon and a word, its record
// count and its time span. Files are found and verified in a background
// thread, and the tree follows the folders as downloads add files.
#pragma once

#include <QFileSystemWatcher>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/datafile/archive.h"
#include "core/datafile/format.h"
#include "platform/archive_files.h"

class QAction;
class QCheckBox;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QTreeView;

namespace trel::viewer {

// The folder under a root that holds the data files.
inline QString UploadDataFolder() {
  return QString::fromLatin1(kUploadDataFolder.data(),
                             static_cast<qsizetype>(kUploadDataFolder.size()));
}

class ArchivePane : public QWidget {
  Q_OBJECT
 public:
  enum Column { kName, kState, kRecords, kSpan, kColumnCount };
  // Item data role that holds a file row's path.
  static constexpr int kPathRole = Qt::UserRole + 1;
  // A file row's facts, for its unit's and year's counts: its state (an
  // int, none while verifying), records, first and last time, download.
  static constexpr int kStateRole = Qt::UserRole + 2;
  static constexpr int kRecordsRole = Qt::UserRole + 3;
  static constexpr int kFirstRole = Qt::UserRole + 4;
  static constexpr int kLastRole = Qt::UserRole + 5;
  static constexpr int kDownloadedRole = Qt::UserRole + 6;

  explicit ArchivePane(QWidget* parent = nullptr);
  ~ArchivePane() override;
  ArchivePane(const ArchivePane&) = delete;
  ArchivePane& operator=(const ArchivePane&) = delete;

  // A folder that holds UploadData (or an UploadData folder itself, or any
  // folder); shown as a group of its own. Adding a root twice does nothing.
  void AddRoot(const QString& folder, const QString& title = QString());
  // Files opened on their own, shown under "Opened files".
  void AddFiles(const QStringList& paths);
  [[nodiscard]] QStringList roots() const;

  [[nodiscard]] QTreeView* view() const { return view_; }
  [[nodiscard]] QStandardItemModel* model() const { return model_; }
  // The item of a file row (column kName); nullptr when not shown.
  [[nodiscard]] QStandardItem* FileItem(const QString& path) const;
  // The state word a file row shows ("sound", ..., "verifying…").
  [[nodiscard]] QString StateOf(const QString& path) const;
  // No scan or verification is running or waiting.
  [[nodiscard]] bool idle() const;

  // Shows only damaged, incomplete and unreadable files (and their unit and
  // year rows).
  void SetProblemsOnly(bool only);
  [[nodiscard]] bool problemsOnly() const { return problemsOnly_; }
  [[nodiscard]] QCheckBox* problemsOnlyBox() const { return problemsBox_; }
  // Unit names from the configuration file's [units], shown on unit rows.
  void SetUnitNames(std::map<std::uint32_t, std::string> names);

  // For tests: asked before each folder of the archive is opened (on the
  // pane's thread); set before the first root is added.
  FolderGate folderGate;

  // The files of the selected rows, a unit or year row standing for every
  // file under it, in the tree's order.
  [[nodiscard]] QStringList SelectedFiles() const;
  // Asks to open the selected files together (the context menu's "Open
  // together", and Enter on more than one file or on a unit or year row).
  void OpenSelectedTogether();
  [[nodiscard]] QAction* openTogetherAction() const { return openTogether_; }

  // The state's words and icon.
  static QString StateWord(ArchiveState state);

 signals:
  // The user chose a file.
  void fileChosen(const QString& path);
  // The user chose several files to be opened together.
  void filesChosenTogether(const QStringList& paths);
  // A scan or a verification has ended and the tree shows its results.
  void settled();

 private:
  struct Root;
  struct Job {
    Root* root = nullptr;
    std::vector<ArchiveFile> survey;  // files to verify
    bool rescan = false;
  };

  void Rescan(Root& root);
  void StartWorker();
  void RunJobs();
  void ApplyScan(Root* root, const ArchiveScan& scan);
  void ApplyEntries(Root* root, const std::vector<ArchiveEntry>& entries);
  void Watch(Root& root, const ArchiveScan& scan);
  QStandardItem* UnitItem(Root& root, const QString& unit);
  QStandardItem* YearItem(QStandardItem* unit, const QString& year);
  void RemoveFile(Root& root, const std::string& path);
  void SetRowState(QStandardItem* nameItem, const ArchiveEntry* entry);
  void OnActivated(const QModelIndex& index);
  // The counts of a unit or year row from the file rows under it.
  void Summarize(QStandardItem* item);

 public:
  // A unit's or year's last download, as its row's tooltip says it.
  static QString LastDownloadOf(QStandardItem* item);

 private:
  void ApplyProblemsOnly();
  void Enqueue(Job job);

  QTreeView* view_ = nullptr;
  QCheckBox* problemsBox_ = nullptr;
  QAction* openTogether_ = nullptr;
  bool problemsOnly_ = false;
  std::map<std::uint32_t, std::string> unitNames_;
  QStandardItemModel* model_ = nullptr;
  QFileSystemWatcher watcher_;
  QTimer* rescanTimer_ = nullptr;
  std::vector<std::unique_ptr<Root>> roots_;
  std::unique_ptr<Root> opened_;

  // The background thread: one job at a time, in order.
  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::vector<Job> jobs_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  int running_ = 0;  // jobs queued or running (window thread only)
};

}  // namespace trel::viewer
