// SPDX-License-Identifier: MIT
// The records table's model: a virtual table over the compact index. It
// holds the entry numbers the filter shows, in their order, and decodes a
// row from the file only when the view asks for it (a small cache keeps the
// rows on screen).
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/datafile/export.h"
#include "viewer/log_loader.h"
#include "viewer/record_filter.h"

namespace trel::viewer {

class RecordTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    kOffset,
    kCode,
    kFamily,
    kName,
    kTime,
    kDuress,
    kDigitalIn,
    kDigitalOut,
    kLatched,
    kBytes,
    kNote,
    kColumnCount
  };

  explicit RecordTableModel(QObject* parent = nullptr);
  ~RecordTableModel() override;
  RecordTableModel(const RecordTableModel&) = delete;
  RecordTableModel& operator=(const RecordTableModel&) = delete;

  // The log to show (nullptr: none). Call Refilter() once it is complete.
  void SetLog(LoadedLog* log);
  void SetFilter(const FilterSpec& spec);
  [[nodiscard]] const FilterSpec& filter() const { return spec_; }
  // Entries the loader has just appended: shown at once in file order.
  void EntriesAdded(std::size_t first, std::size_t count);
  // Filters and sorts the whole index again: at once for a small index; a
  // large one in the background, the rows shown so far staying until its
  // rows are in place (then filtered()).
  void Refilter();
  // A filter runs in the background.
  [[nodiscard]] bool filtering() const { return pending_ != 0; }

  [[nodiscard]] SortKey sortKey() const { return key_; }
  [[nodiscard]] bool descending() const { return descending_; }
  // The entry numbers shown, in their order (made on demand: for an export).
  [[nodiscard]] std::vector<std::uint32_t> shown() const;
  [[nodiscard]] std::size_t shownCount() const { return all_ ? allCount_ : rows_.size(); }
  // The entry a table row shows.
  [[nodiscard]] std::uint32_t EntryOfRow(std::size_t row) const {
    return all_ ? static_cast<std::uint32_t>(row) : rows_[row];
  }
  [[nodiscard]] std::size_t total() const { return log_ == nullptr ? 0 : log_->entries.size(); }

  // A cell's text, as shown.
  [[nodiscard]] QString Cell(int row, int column) const;
  // The export row of a table row.
  [[nodiscard]] std::optional<ExportRow> RowAt(int row) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role) const override;
  // Offset and Time sort; the other columns keep the current order.
  void sort(int column, Qt::SortOrder order) override;

  static QString ColumnTitle(int column);
  // The columns the index can sort by; none for those read from the record.
  static std::optional<SortKey> SortKeyOfColumn(int column);
  static int ColumnOfSortKey(SortKey key);

  // The rules that colour a row, the first that applies winning: one table
  // (kRowRules in record_model.cpp). The tint is laid over the view's base
  // colour, so that the palette's own text stays readable, dark or light.
  struct RowRule {
    const char* name;
    bool (*applies)(const IndexEntry& e);
    QColor tint;  // with its alpha
  };
  static const std::vector<RowRule>& RowRules();
  // The rule of a table row; nullptr when none applies.
  [[nodiscard]] const RowRule* RuleOfRow(int row) const;
  // Every decoded field of a table row and its bytes in hex with offsets,
  // as the detail pane shows them.
  [[nodiscard]] QString DetailOfRow(int row) const;

 signals:
  // The rows of a filter run in the background are in place.
  void filtered();

 private:
  struct Decoded {
    std::array<QString, kColumnCount> cells;
  };
  const Decoded& Decode(std::uint32_t entry) const;

  LoadedLog* log_ = nullptr;
  FilterSpec spec_;
  SortKey key_ = SortKey::Offset;
  bool descending_ = false;
  // Whether the filter passes every entry in file order: then the rows are
  // the entries themselves and no list of them is kept (12 million rows
  // would take 48 MB).
  [[nodiscard]] bool ShowsAllInFileOrder() const;
  // Rows of entries [from, size) appended, as the filter shows them.
  void AppendMatches(std::size_t from);
  std::vector<std::uint32_t> rows_;
  bool all_ = false;
  std::size_t allCount_ = 0;

  // The background filter: one worker, the latest job wins.
  struct Job {
    std::uint64_t generation = 0;
    EntryIndex entries;  // shares the blocks: a snapshot of the index
    std::shared_ptr<const TimeOrdering> order;
    FilterSpec spec;
    SortKey key = SortKey::Offset;
    bool descending = false;
  };
  void RunJobs();
  void TakeResult(std::uint64_t generation, std::size_t upTo, std::vector<std::uint32_t> rows,
                  bool every);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool stop_ = false;
  std::thread worker_;
  std::uint64_t generation_ = 0;
  std::uint64_t pending_ = 0;  // the generation awaited, 0: none
  mutable std::unordered_map<std::uint32_t, Decoded> cache_;
  mutable std::vector<std::uint8_t> scratch_;
};

// The viewer's columns, one row each: what a column shows and how, read by
// the model (titles, alignment, fonts), the window (widths) and the printer
// (which columns print). A new column is a new row here and a case in
// RecordTableModel::Decode.
struct ViewerColumn {
  RecordTableModel::Column column;
  const char* title;
  const char* source;       // the export row's field it shows
  Qt::AlignmentFlag align;  // Qt::AlignLeft or Qt::AlignRight
  const char* widthSample;  // the width fits this text
  bool printed;             // the bytes would not fit across a page
  bool fixedFont;
};

inline constexpr std::array<ViewerColumn, RecordTableModel::kColumnCount> kViewerColumns = {{
    {RecordTableModel::kOffset, "Offset", "offset", Qt::AlignRight, "00000000", true, false},
    {RecordTableModel::kCode, "Code", "code", Qt::AlignLeft, "CODEEE", true, true},
    {RecordTableModel::kFamily, "Family", "family", Qt::AlignLeft, "tk-computed", true, false},
    {RecordTableModel::kName, "Name", "name", Qt::AlignLeft, "Log in Good with odometer xx", true,
     false},
    {RecordTableModel::kTime, "Time (UTC)", "timestamp", Qt::AlignLeft, "2003-07-14T09:05:33Z",
     true, false},
    {RecordTableModel::kDuress, "Duress receipt", "duress", Qt::AlignRight, "Duress receipt", true,
     false},
    {RecordTableModel::kDigitalIn, "DigIn", "status[0]", Qt::AlignLeft, "DigIn", true, false},
    {RecordTableModel::kDigitalOut, "DigOut", "status[1]", Qt::AlignLeft, "DigOut", true, false},
    {RecordTableModel::kLatched, "DigInLtch", "status[2]", Qt::AlignLeft, "DigInLtch", true, false},
    {RecordTableModel::kBytes, "Bytes", "bytes", Qt::AlignLeft,
     "E0 12 00 00 00 00 00 00 00 00 00 00 00", false, true},
    {RecordTableModel::kNote, "Note", "note", Qt::AlignLeft, "", true, false},
}};

// Each row in its column's place: the table and the enum agree.
inline constexpr bool ColumnsInOrder() {
  for (std::size_t i = 0; i < kViewerColumns.size(); ++i) {
    if (static_cast<std::size_t>(kViewerColumns[i].column) != i) {
      return false;
    }
  }
  return true;
}
static_assert(ColumnsInOrder());

inline constexpr std::size_t PrintedColumnCount() {
  std::size_t n = 0;
  for (const ViewerColumn& c : kViewerColumns) {
    n += c.printed ? 1 : 0;
  }
  return n;
}

// The printed columns, in order.
inline constexpr std::array<int, PrintedColumnCount()> PrintedColumns() {
  std::array<int, PrintedColumnCount()> out{};
  std::size_t n = 0;
  for (const ViewerColumn& c : kViewerColumns) {
    if (c.printed) {
      out[n++] = c.column;
    }
  }
  return out;
}

}  // namespace trel::viewer
