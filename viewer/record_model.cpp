// SPDX-License-Identifier: MIT
#include "viewer/record_model.h"

#include <QBrush>
#include <QFont>
#include <QFontDatabase>
#include <QMetaObject>

#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"
#include "viewer/log_rows.h"
#include "viewer/log_union.h"
#include "viewer/timeline_data.h"

namespace trel::viewer {
namespace {

// Feeds a Qt table view from a log's index, in one of two states: either all entries show and a
// row number is the entry number (all_, allCount_), or rows_ lists the entries. SetLog empties the
// table, EntriesAdded grows it, and Refilter rebuilds it, directly or on a worker thread whose
// result returns through TakeResult. A generation number, raised by SetLog and Refilter, tells a
// stale result from the awaited one. Cell text comes from Decode, which reads a record on first
// use and caches it. The row state belongs to the model's thread; the mutex guards job_ and stop_.
constexpr std::size_t kCacheRows = 4096;
// From this many entries on, filters run in the background.
constexpr std::size_t kBackgroundFrom = std::size_t{1} << 18;
constexpr std::size_t kBytesShown = 256;  // longer records end in "…"

QString Hex(std::uint32_t value, int digits) {
  std::string s;
  AppendHex(s, value, digits);
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

QString Latin1(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// The order is the priority, since RuleOfRow stops at the first match: an entry with both a duress
// receipt and an alarm code gets the duress tint. The lambdas must capture nothing, or they would
// not convert to the plain function pointer in RowRule.
const std::vector<RecordTableModel::RowRule>& RecordTableModel::RowRules() {
  static const std::vector<RowRule> kRowRules = {
      {"where the walk stopped", [](const IndexEntry& e) { return e.Has(kStop); },
       QColor(0xE5, 0x39, 0x35, 110)},
      {"a duress receipt", [](const IndexEntry& e) { return e.Has(EntryFlag::kDuress); },
       QColor(0x8E, 0x24, 0xAA, 90)},
      {"an alarm", [](const IndexEntry& e) { return IsAlarmCode(e.code) && !e.Has(kStop); },
       QColor(0xFB, 0x8C, 0x00, 100)},
      {"cut off by the end of the data", [](const IndexEntry& e) { return e.Has(kCut); },
       QColor(0x75, 0x75, 0x75, 90)},
  };
  return kRowRules;
}

const RecordTableModel::RowRule* RecordTableModel::RuleOfRow(int row) const {
  if (log_ == nullptr || row < 0 || row >= static_cast<int>(shownCount())) {
    return nullptr;
  }
  const IndexEntry e = log_->entries[EntryOfRow(static_cast<std::size_t>(row))];
  for (const RowRule& rule : RowRules()) {
    if (rule.applies(e)) {
      return &rule;
    }
  }
  return nullptr;
}

QString RecordTableModel::DetailOfRow(int row) const {
  if (log_ == nullptr || row < 0 || row >= static_cast<int>(shownCount())) {
    return {};
  }
  const std::uint32_t entry = EntryOfRow(static_cast<std::size_t>(row));
  const IndexEntry e = log_->entries[entry];
  QString text;
  const auto line = [&](const QString& name, const QString& value) {
    if (!value.isEmpty()) {
      // The negative width pads on the right, so the values line up: "Name:" is followed by 11
      // spaces to fill 16 places.
      text += QStringLiteral("%1 %2\n").arg(name + QLatin1Char(':'), -16).arg(value);
    }
  };
  for (int c = 0; c < kColumnCount; ++c) {
    // The Bytes cell is cut at kBytesShown; the dump below is built from a fresh read without that
    // limit.
    if (c != kBytes) {
      line(ColumnTitle(c), Cell(row, c));
    }
  }
  if (!log_->sources.isEmpty()) {
    // Files opened together: the row says which one it is shown from.
    line(QStringLiteral("File"), log_->sources.value(static_cast<int>(SourceOf(e.filePos))));
  }
  line(QStringLiteral("File offset"), QString::number(PosInSource(e.filePos)));
  line(QStringLiteral("Bytes held"), QString::number(e.extent));
  if (const RowRule* rule = RuleOfRow(row)) {
    line(QStringLiteral("Marked as"), QString::fromLatin1(rule->name));
  }
  // The raw bytes: 16 a line, each line led by its offset in the record.
  std::vector<std::uint8_t> bytes;
  if (log_->file) {
    // A failed read becomes a line of the text, so the fields gathered above still reach the
    // reader.
    try {
      ReadEntryBytes(*log_->file, e, bytes);
    } catch (const PlatformError& error) {
      line(QStringLiteral("Read error"), QString::fromStdString(error.what()));
    }
  }
  text += QStringLiteral("\nBytes (%1):\n").arg(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    std::string hex;
    AppendHex(hex, static_cast<std::uint32_t>(at), 4);
    hex += "  ";
    for (std::size_t k = at; k < std::min(bytes.size(), at + 16); ++k) {
      AppendHex(hex, bytes[k], 2);
      // A wider gap after the eighth byte splits the line in halves: with at = 16 it follows k =
      // 23.
      hex += k + 1 == at + 8 ? "  " : " ";
    }
    text += Latin1(hex) + QLatin1Char('\n');
  }
  return text;
}

RecordTableModel::RecordTableModel(QObject* parent) : QAbstractTableModel(parent) {}

RecordTableModel::~RecordTableModel() {
  {
    // Set under the mutex, so that the worker cannot test stop_, miss the notification and then
    // sleep for good. A filter already running is not interrupted: the join below waits for it to
    // end.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    worker_.join();
  }
}

// The worker's loop. It takes the job out under the lock but filters without it, so Refilter can
// leave a newer job meanwhile. It works on the job's own members and leaves the model's rows to
// TakeResult.
void RecordTableModel::RunJobs() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || job_.has_value(); });
      if (stop_) {
        return;
      }
      job = std::move(*job_);
      job_.reset();
    }
    bool every = false;
    // Held by a shared pointer because the lambda's captures are const: the vector behind the
    // pointer can still be moved out, where one captured by value would be copied.
    auto rows = std::make_shared<std::vector<std::uint32_t>>(
        ApplyFilter(job.entries, *job.order, job.spec, job.key, job.descending, &every));
    // The size of the snapshot, not of the live index: TakeResult filters the entries from here on
    // itself.
    const std::size_t upTo = job.entries.size();
    // Queued, so that TakeResult runs on the model's thread, where views may be told of a reset
    // and the row state needs no lock.
    QMetaObject::invokeMethod(
        this,
        [this, generation = job.generation, upTo, rows, every] {
          TakeResult(generation, upTo, std::move(*rows), every);
        },
        Qt::QueuedConnection);
  }
}

void RecordTableModel::TakeResult(std::uint64_t generation, std::size_t upTo,
                                  std::vector<std::uint32_t> rows, bool every) {
  if (generation != generation_ || log_ == nullptr) {
    return;  // a newer filter or another file since
  }
  beginResetModel();
  cache_.clear();
  rows_ = std::move(rows);
  all_ = every;
  allCount_ = upTo;
  // Entries that arrived meanwhile.
  AppendMatches(upTo);
  endResetModel();
  // Cleared before the signal, so that a slot asking filtering() already gets false.
  pending_ = 0;
  emit filtered();
}

QString RecordTableModel::ColumnTitle(int column) {
  if (column < 0 || column >= kColumnCount) {
    return {};
  }
  return QString::fromLatin1(kViewerColumns[static_cast<std::size_t>(column)].title);
}

// With all_ set there is no list to copy, so the numbers are made up here: an allCount_ of 3 gives
// 0, 1, 2.
std::vector<std::uint32_t> RecordTableModel::shown() const {
  if (!all_) {
    return rows_;
  }
  std::vector<std::uint32_t> rows(allCount_);
  for (std::size_t i = 0; i < allCount_; ++i) {
    rows[i] = static_cast<std::uint32_t>(i);
  }
  return rows;
}

bool RecordTableModel::ShowsAllInFileOrder() const {
  // Sorting by time leaves the file order alone just when the log's times already run that way;
  // without a log it counts as such.
  if (descending_ || (key_ != SortKey::Offset && key_ != SortKey::Time) ||
      (key_ == SortKey::Time && log_ != nullptr && !log_->timeOrder->inFileOrder())) {
    return false;
  }
  // A text of nothing but spaces counts as no text filter.
  if (!spec_.text.empty() && spec_.text.find_first_not_of(' ') != std::string::npos) {
    return false;
  }
  if (spec_.duressOnly || spec_.time) {
    return false;
  }
  for (const RecordFamily f : kRowFamilies) {
    if (!spec_.families[static_cast<std::size_t>(f)]) {
      return false;
    }
  }
  return true;
}

// Keeps the pointer without owning it, so the log must outlive its use here. The table starts
// empty even if the log already has entries; EntriesAdded or Refilter brings them in.
void RecordTableModel::SetLog(LoadedLog* log) {
  // Makes TakeResult drop a background result still on its way for the log shown before.
  ++generation_;
  pending_ = 0;
  beginResetModel();
  log_ = log;
  rows_.clear();
  all_ = ShowsAllInFileOrder();
  allCount_ = 0;
  cache_.clear();
  endResetModel();
}

void RecordTableModel::SetFilter(const FilterSpec& spec) {
  if (spec == spec_) {
    return;
  }
  spec_ = spec;
  Refilter();
}

// The entries must already be in the log's index, as the filter reads them from there.
void RecordTableModel::EntriesAdded(std::size_t first, std::size_t count) {
  if (log_ == nullptr || count == 0) {
    return;
  }
  // While the index grows the rows come in file order; the chosen order
  // is applied once the index is whole.
  if (all_ && !ShowsAllInFileOrder()) {
    // Every entry so far matched, but new ones need not: the rows are listed.
    rows_ = shown();
    all_ = false;
  }
  if (all_) {
    const int at = static_cast<int>(allCount_);
    // Qt takes the first and last new row, both included: 50 entries added to 100 are rows 100 to
    // 149.
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(count) - 1);
    allCount_ += count;
    endInsertRows();
    return;
  }
  // Two passes, because beginInsertRows must be told the number of new rows before rows_ changes.
  const RecordFilter filter(spec_, &log_->entries);
  std::size_t hint = 0;
  std::size_t matched = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    matched += filter.Matches(log_->entries.Packed(i, hint), i) ? 1 : 0;
  }
  // Without a match the last row would come before the first, which beginInsertRows does not
  // accept.
  if (matched == 0) {
    return;
  }
  const int at = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), at, at + static_cast<int>(matched) - 1);
  // Grown by half the file read so far at most, not doubled blindly.
  if (rows_.capacity() < rows_.size() + matched) {
    // With 1000 rows, 10 matches reserve 1500 places and 800 matches reserve 1800.
    rows_.reserve(std::max(rows_.size() + matched, rows_.size() + rows_.size() / 2));
  }
  for (std::size_t i = first; i < first + count; ++i) {
    if (filter.Matches(log_->entries.Packed(i, hint), i)) {
      rows_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  endInsertRows();
}

// Sends no row signals of its own, so it must run between beginResetModel and endResetModel, as in
// TakeResult. allCount_ must already be set, since shown() builds the list from it.
void RecordTableModel::AppendMatches(std::size_t from) {
  const std::size_t size = log_->entries.size();
  if (all_ && from < size && !ShowsAllInFileOrder()) {
    rows_ = shown();
    all_ = false;
  }
  if (all_) {
    allCount_ = size;
    return;
  }
  const RecordFilter filter(spec_, &log_->entries);
  std::size_t hint = 0;
  for (std::size_t i = from; i < size; ++i) {
    if (filter.Matches(log_->entries.Packed(i, hint), i)) {
      rows_.push_back(static_cast<std::uint32_t>(i));
    }
  }
}

void RecordTableModel::Refilter() {
  // Raised on both paths, so a background result begun under the former filter or order can no
  // longer replace the rows set here.
  ++generation_;
  pending_ = 0;
  // An index of 262,143 entries is filtered right here, one of 262,144 by the worker. If all
  // entries show in file order there is nothing to compute, whatever the size.
  if (log_ != nullptr && log_->entries.size() >= kBackgroundFrom && !ShowsAllInFileOrder()) {
    // Tens of milliseconds on a loaded machine: the window's thread does
    // not wait for them.
    Job job;
    job.generation = generation_;
    job.entries = log_->entries;
    job.order = log_->timeOrder;
    job.spec = spec_;
    job.key = key_;
    job.descending = descending_;
    {
      const std::lock_guard lock(mutex_);
      // Replaces a job the worker has not taken yet, so quick changes of the filter do not queue
      // up.
      job_ = std::move(job);
      // The thread starts with the first job and is then reused until the destructor.
      if (!worker_.joinable()) {
        worker_ = std::thread([this] { RunJobs(); });
      }
    }
    wake_.notify_all();
    // Setting this after the worker was woken is in time: its result is queued to this thread and
    // cannot arrive before this method returns.
    pending_ = generation_;
    return;
  }
  beginResetModel();
  cache_.clear();
  std::vector<std::uint32_t>().swap(rows_);  // not held twice meanwhile
  all_ = ShowsAllInFileOrder();
  allCount_ = log_ == nullptr ? 0 : log_->entries.size();
  if (log_ != nullptr && !all_) {
    // The filter may find that all entries match in file order after all and set all_; allCount_
    // is filled in above for that case.
    rows_ = ApplyFilter(log_->entries, *log_->timeOrder, spec_, key_, descending_, &all_);
  }
  endResetModel();
}

namespace {
// Read in both directions, by SortKeyOfColumn and ColumnOfSortKey, so each column and each key may
// stand here once.
constexpr std::array<std::pair<int, SortKey>, 7> kSortable = {{
    {RecordTableModel::kOffset, SortKey::Offset},
    {RecordTableModel::kTime, SortKey::Time},
    {RecordTableModel::kCode, SortKey::Code},
    {RecordTableModel::kFamily, SortKey::Family},
    {RecordTableModel::kName, SortKey::Name},
    {RecordTableModel::kDuress, SortKey::Duress},
    {RecordTableModel::kDigitalIn, SortKey::DigitalIn},
}};
}  // namespace

std::optional<SortKey> RecordTableModel::SortKeyOfColumn(int column) {
  for (const auto& [c, key] : kSortable) {
    if (c == column) {
      return key;
    }
  }
  return std::nullopt;
}

int RecordTableModel::ColumnOfSortKey(SortKey key) {
  for (const auto& [c, k] : kSortable) {
    if (k == key) {
      return c;
    }
  }
  return kOffset;
}

void RecordTableModel::sort(int column, Qt::SortOrder order) {
  const std::optional<SortKey> sortable = SortKeyOfColumn(column);
  if (!sortable) {
    return;  // read from the record itself: the order stays
  }
  const SortKey key = *sortable;
  const bool descending = order == Qt::DescendingOrder;
  // The same order again does no work, so a caller who needs the rows rebuilt calls Refilter
  // itself.
  if (key == key_ && descending == descending_) {
    return;
  }
  key_ = key;
  descending_ = descending;
  Refilter();
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children in a flat table.
  return parent.isValid() ? 0 : static_cast<int>(shownCount());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// The reference points into the cache and lasts until the cache is next cleared, so callers copy
// what they need. The entry number is not checked here; Cell checks the row first.
const RecordTableModel::Decoded& RecordTableModel::Decode(std::uint32_t entry) const {
  if (const auto it = cache_.find(entry); it != cache_.end()) {
    return it->second;
  }
  // The whole cache goes at once, with no record of which rows were used last; rows still on
  // screen are decoded again when next asked for.
  if (cache_.size() >= kCacheRows) {
    cache_.clear();
  }
  // Inserted before the read, so a failure is cached with its note and the file is not tried again
  // at every repaint.
  Decoded& d = cache_[entry];
  const IndexEntry e = log_->entries[entry];
  std::optional<ExportRow> row;
  if (log_->file) {
    try {
      row = RowOfEntry(*log_, *log_->file, e, scratch_);
    } catch (const PlatformError& error) {
      d.cells[kNote] = QString::fromStdString(error.what());
      return d;
    }
  }
  if (!row) {
    d.cells[kOffset] = QString::number(e.offset);
    d.cells[kNote] = QStringLiteral("the file changed since it was opened");
    return d;
  }
  d.cells[kOffset] = QString::number(row->offset);
  // A field the record lacks leaves its cell empty, which also keeps it out of DetailOfRow.
  if (row->code) {
    d.cells[kCode] = Hex(*row->code, 4);
  }
  if (row->family) {
    d.cells[kFamily] = QString::fromLatin1(FamilyName(*row->family));
  }
  d.cells[kName] = Latin1(row->name);
  if (row->timestamp) {
    std::string t;
    AppendUtcText(t, *row->timestamp);
    d.cells[kTime] = Latin1(t);
  }
  if (row->duress) {
    d.cells[kDuress] = QString::number(*row->duress);
  }
  if (row->status) {
    d.cells[kDigitalIn] = Hex((*row->status)[0], 2);
    d.cells[kDigitalOut] = Hex((*row->status)[1], 2);
    d.cells[kLatched] = Hex((*row->status)[2], 2);
  }
  std::string hex;
  // RowOfEntry left the record's bytes in scratch_. A record of 300 bytes shows 256 of them and
  // then the ellipsis.
  const std::size_t shown = std::min(scratch_.size(), kBytesShown);
  hex.reserve(shown * 3 + 2);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) {
      hex.push_back(' ');
    }
    AppendHex(hex, scratch_[i], 2);
  }
  d.cells[kBytes] = Latin1(hex);
  if (scratch_.size() > shown) {
    d.cells[kBytes] += QStringLiteral(" …");
  }
  d.cells[kNote] = Latin1(row->note);
  return d;
}

QString RecordTableModel::Cell(int row, int column) const {
  if (log_ == nullptr || row < 0 || row >= static_cast<int>(shownCount()) || column < 0 ||
      column >= kColumnCount) {
    return {};
  }
  return Decode(EntryOfRow(static_cast<std::size_t>(row))).cells[static_cast<std::size_t>(column)];
}

// Reads the record anew rather than from the cache and overwrites scratch_. A PlatformError from
// the read goes on to the caller, unlike in Decode.
std::optional<ExportRow> RecordTableModel::RowAt(int row) const {
  if (log_ == nullptr || !log_->file || row < 0 || row >= static_cast<int>(shownCount())) {
    return std::nullopt;
  }
  return RowOfEntry(*log_, *log_->file, log_->entries[EntryOfRow(static_cast<std::size_t>(row))],
                    scratch_);
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) {
    return {};
  }
  // The tooltip repeats the cell's text, so a cell too narrow for it can still be read in full.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    return Cell(index.row(), index.column());
  }
  if (role == Qt::TextAlignmentRole && index.column() < kColumnCount) {
    return QVariant(kViewerColumns[static_cast<std::size_t>(index.column())].align |
                    Qt::AlignVCenter);
  }
  if (role == Qt::BackgroundRole) {
    // Asked for each cell, so the tint runs across the row. The rule is judged from the index
    // entry alone, without reading the file.
    if (const RowRule* rule = RuleOfRow(index.row())) {
      return QBrush(rule->tint);
    }
    return {};
  }
  if (role == Qt::FontRole && index.column() < kColumnCount &&
      kViewerColumns[static_cast<std::size_t>(index.column())].fixedFont) {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  }
  return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    return ColumnTitle(section);
  }
  // Row numbers and the header's other roles are left to Qt's defaults.
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace trel::viewer
