// SPDX-License-Identifier: MIT
// Prints the rows the table shows, page by page, with the file's name, unit
// and verdict at the top of every page: on a printer or into a PDF.
#pragma once

#include <QString>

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

// Returns the number of pages; 0 when the device could not be painted on.
int PrintTable(QPagedPaintDevice& device, const PrintHeading& heading,
               const RecordTableModel& model);

}  // namespace trel::viewer
