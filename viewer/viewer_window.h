// SPDX-License-Identifier: MIT
// The log viewer: a window of its own beside the main window and the report
// window. Left the archive pane; right the timeline, the filter bar and the
// records table over the open file's index; the status bar gives the
// verifier's verdict, the record counts, the time span and the duress
// receipts. It remembers its size and splitter positions.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "viewer/log_loader.h"
#include "viewer/record_filter.h"
#include "viewer/record_model.h"
#include "viewer/table_printer.h"

class QAction;
class QCheckBox;
class QDateTimeEdit;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;
class QToolButton;

namespace trel::viewer {

class ArchivePane;
class Timeline;
class ViewerDialogs;
class LatestJob;

class ViewerWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr char kTitle[] = "Trel Harvo Log Viewer";

  // uploadRoot: the folder whose UploadData the downloads fill; shown first
  // in the archive pane (empty: none).
  ViewerWindow(ViewerDialogs& dialogs, const QString& uploadRoot, QWidget* parent = nullptr);
  ~ViewerWindow() override;

  // Opens paths as the command line and a drop give them: files are opened
  // (the first is shown), folders are added to the archive pane.
  void OpenPaths(const QStringList& paths);
  // Shows a data file in the table.
  void OpenFile(const QString& path);
  // Shows several data files as one table and timeline in time order, each
  // logged record once.
  void OpenTogether(const QStringList& paths);
  // Reads the open file again, keeping the filter and the current row (F5;
  // also when the file changes: a download's .tmp growing).
  void Reload();
  void AddFolder(const QString& folder);

  // The actions of the menus.
  void OpenFilesDialog();
  void OpenFolderDialog();
  void ExportDialog();
  void PrintDialog();
  void ExportPdfDialog();
  void CopySelection();
  void FocusFilter();
  // The next (or previous) row a row rule marks: where the walk stopped,
  // a duress receipt, an alarm. False when there is none.
  bool NextMarked(bool backwards = false);
  // Goes to a record offset ("123456") or a UTC time ("2003-07-15 08:00" or
  // with seconds): the row at or just before the offset, the first row at
  // or after the time. An error text, empty on success.
  QString GoTo(const QString& where);
  void GoToDialog();
  // The viewer's own names of the digital input lanes (In 0 .. In 7), kept
  // in its settings; a lane the configuration file's [inputs] names keeps
  // that name. An empty name leaves the lane "In N".
  [[nodiscard]] QStringList LaneNamesSetting() const;
  void SetLaneNamesSetting(const QStringList& names);
  void LaneNamesDialog();

  // Writes the rows the filter shows; an error text, empty on success.
  QString ExportTo(const QString& path, ExportFormat format);
  QString ExportPdfTo(const QString& path);

  // Parts, for the tests and the screenshot run.
  [[nodiscard]] LogLoader& loader() { return loader_; }
  [[nodiscard]] RecordTableModel* model() const { return model_; }
  [[nodiscard]] QTableView* table() const { return table_; }
  [[nodiscard]] QPlainTextEdit* detail() const { return detail_; }
  [[nodiscard]] Timeline* timeline() const { return timeline_; }
  [[nodiscard]] ArchivePane* archive() const { return archive_; }
  [[nodiscard]] QLineEdit* filterText() const { return filterText_; }
  [[nodiscard]] QLabel* filterError() const { return filterError_; }
  [[nodiscard]] QCheckBox* duressOnly() const { return duressOnly_; }
  [[nodiscard]] QCheckBox* timeRange() const { return timeRange_; }
  [[nodiscard]] QDateTimeEdit* timeFrom() const { return timeFrom_; }
  [[nodiscard]] QDateTimeEdit* timeTo() const { return timeTo_; }
  [[nodiscard]] QToolButton* familyButton(RecordFamily family) const;
  [[nodiscard]] QLabel* verdictLabel() const { return verdict_; }
  [[nodiscard]] QLabel* countLabel() const { return count_; }
  [[nodiscard]] QLabel* spanLabel() const { return span_; }
  [[nodiscard]] QLabel* duressLabel() const { return duress_; }
  [[nodiscard]] QString openPath() const { return loader_.log() ? loader_.log()->path : QString(); }
  // The filter bar's choices as they stand.
  [[nodiscard]] FilterSpec CurrentFilter() const;
  // Applies the filter bar now (it waits a moment while the user types).
  void ApplyFilterNow();
  void SetTimeRange(std::optional<TimeRange> range);

 signals:
  // The open file's index is whole (or could not be read).
  void fileLoaded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenus();
  QWidget* BuildFilterBar();
  void BuildStatusBar();
  void RestoreSettings();
  void ApplyLaneNames();
  void SaveSettings() const;
  void UpdateTitle();
  void UpdateCounts();
  void OnEntriesAdded(std::size_t first, std::size_t count);
  void OnLoaded();
  // The open file changed or went: read it again, or follow it to the name
  // a download renamed it to.
  void Follow();
  void WatchOpenFile();
  [[nodiscard]] QString FilterWords() const;
  // No time range, the edits at the open file's span.
  void ResetTimeRange();
  [[nodiscard]] QString OpenFolderToStart() const;
  // The table's filter leaves records out (its time range aside).
  [[nodiscard]] bool HistogramFiltered() const;
  // What the top of every printed page says.
  [[nodiscard]] PrintHeading Heading() const;
  [[nodiscard]] QString SuggestedName(const QString& extension) const;

  ViewerDialogs& dialogs_;
  QString uploadRoot_;
  LogLoader loader_;
  RecordTableModel* model_ = nullptr;

  QSplitter* split_ = nullptr;       // archive | right side
  QSplitter* rightSplit_ = nullptr;  // timeline / table
  ArchivePane* archive_ = nullptr;
  Timeline* timeline_ = nullptr;
  QTableView* table_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
  QSplitter* detailSplit_ = nullptr;  // table / detail
  QLineEdit* filterText_ = nullptr;
  QLabel* filterError_ = nullptr;
  std::array<QToolButton*, kRowFamilies.size()> familyButtons_{};
  QCheckBox* duressOnly_ = nullptr;
  QCheckBox* timeRange_ = nullptr;
  QDateTimeEdit* timeFrom_ = nullptr;
  QDateTimeEdit* timeTo_ = nullptr;
  QPushButton* clearFilter_ = nullptr;
  QTimer* filterTimer_ = nullptr;
  QLabel* verdict_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* span_ = nullptr;
  QLabel* duress_ = nullptr;
  QAction* exportAction_ = nullptr;
  QAction* printAction_ = nullptr;
  QAction* pdfAction_ = nullptr;
  QAction* copyAction_ = nullptr;
  QFileSystemWatcher* follow_ = nullptr;
  QTimer* followTimer_ = nullptr;
  qint64 loadedSize_ = -1;
  QDateTime loadedTime_;
  bool reloading_ = false;
  std::optional<std::uint32_t> keepEntry_;  // the current row's entry, over a reload
  QString renamedFrom_;
  std::array<QString, 8> configLanes_;  // [inputs] of the configuration file
  // The timeline's bins of a large index, made off the window's thread;
  // last, so that its worker ends first.
  std::unique_ptr<LatestJob> binJobs_;
};

}  // namespace trel::viewer
