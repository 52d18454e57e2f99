// SPDX-License-Identifier: MIT
// Prints the rows the table shows, page by page, with the file's name, unit
// and verdict at the top of every page: on a printer or into a PDF.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class QFontMetrics;
class QPagedPaintDevice;

namespace trel::viewer {

class RecordTableModel;

struct PrintHeading {
  QString file;
  QString unit;
  QString verdict;
  QString shown;  // which rows: the filter's words
};

// The most rows one print takes; beyond it the last page says how many rows
// were left out (Export… writes them all).
inline constexpr int kMaxPrintedRows = 20000;

// The lines atop every page; `printed` of the `shown` rows are printed.
QStringList PrintHeadingLines(const PrintHeading& heading, int printed, int shown);
// The printed columns' widths: each the widest of its title and the first
// `rows` rows' cells.
std::vector<int> PrintedColumnWidths(const RecordTableModel& model, const QFontMetrics& fm,
                                     const QFontMetrics& bold, int rows);

// Returns the number of pages; 0 when the device could not be painted on.
int PrintTable(QPagedPaintDevice& device, const PrintHeading& heading,
               const RecordTableModel& model);

}  // namespace trel::viewer
