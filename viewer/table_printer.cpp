// SPDX-License-Identifier: MIT
#include "viewer/table_printer.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <algorithm>
#include <array>

#include "viewer/record_model.h"

namespace trel::viewer {
namespace {

// The columns the column table says print.
constexpr auto kPrinted = PrintedColumns();

// Where a column stands among the printed ones.
constexpr std::size_t PrintedAt(int column) {
  for (std::size_t i = 0; i < kPrinted.size(); ++i) {
    if (kPrinted[i] == column) {
      return i;
    }
  }
  // One past the last place means the column is not printed.
  return kPrinted.size();
}
// The name and the note share what is left when the page is too narrow.
constexpr std::size_t kNameAt = PrintedAt(RecordTableModel::kName);
constexpr std::size_t kNoteAt = PrintedAt(RecordTableModel::kNote);
// The widths are indexed with these two places, so marking either column as not printed in the
// column table stops the build here.
static_assert(kNameAt < kPrinted.size() && kNoteAt < kPrinted.size());

}  // namespace

// Gives three lines whatever the content; PrintTable derives the heading's height from their
// number. %L1 groups the digits by locale, as in 20,000.
QStringList PrintHeadingLines(const PrintHeading& heading, int printed, int shown) {
  QString rows = heading.shown;
  if (printed < shown) {
    // Said where the reader starts, not only in the last page's footer.
    rows += QStringLiteral(" — only the first %L1 rows are printed; Export… writes them all")
                .arg(printed);
  }
  return {QStringLiteral("File: %1").arg(heading.file),
          QStringLiteral("Unit: %1    Verdict: %2").arg(heading.unit, heading.verdict), rows};
}

std::vector<int> PrintedColumnWidths(const RecordTableModel& model, const QFontMetrics& fm,
                                     const QFontMetrics& bold, int rows) {
  std::vector<int> widths(kPrinted.size());
  for (std::size_t c = 0; c < kPrinted.size(); ++c) {
    // The bold title sets the least width, so a table without rows still has room for its titles.
    widths[c] = bold.horizontalAdvance(RecordTableModel::ColumnTitle(kPrinted[c]));
  }
  // Row by row, so that each row is decoded once.
  for (int r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < kPrinted.size(); ++c) {
      // The first cell of a row decodes it and the others come from the model's cache, which the
      // rows would overrun if measured column by column.
      widths[c] = std::max(widths[c], fm.horizontalAdvance(model.Cell(r, kPrinted[c])));
    }
  }
  return widths;
}

// Measures first and paints second, since the widths and the page count must be known before the
// first page is drawn. Both passes read the cells through the model, so it must not change in
// between.
int PrintTable(QPagedPaintDevice& device, const PrintHeading& heading,
               const RecordTableModel& model) {
  QPainter p;
  if (!p.begin(&device)) {
    return 0;
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(8);
  QFont bold = font;
  bold.setBold(true);
  p.setFont(font);
  // Measured against the device, whose resolution differs from the screen's; the widths are then
  // in the units that are painted.
  const QFontMetrics fm(font, &device);
  const QFontMetrics fmBold(bold, &device);
  const int line = fm.height();
  const int gap = fm.horizontalAdvance(QStringLiteral("  "));
  const QRect page(0, 0, device.width(), device.height());

  const int rows = std::min(model.rowCount(), kMaxPrintedRows);
  // Every printed row is measured: an offset or a name on page 100 may be
  // the widest.
  std::vector<int> widths = PrintedColumnWidths(model, fm, fmBold, rows);
  // Columns that do not fit share what is left; the name and the note are
  // elided first.
  int total = 0;
  for (const int w : widths) {
    total += w + gap;
  }
  if (total > page.width()) {
    // Everything but the name and the note, gaps included. On a page 1000 wide with a total of
    // 1200, a name of 300 and a note of 200, 700 is fixed and 300 is left: 180 for the name, 120
    // for the note.
    const int fixed = total - widths[kNameAt] - widths[kNoteAt];
    const int left =
        std::max(page.width() - fixed, 2 * fm.horizontalAdvance(QStringLiteral("M")) * 6);
    widths[kNameAt] = left * 3 / 5;
    // Taken as the remainder, so that rounding loses nothing.
    widths[kNoteAt] = left - widths[kNameAt];
  }

  const QStringList headingLines = PrintHeadingLines(heading, rows, model.rowCount());
  const int headingHeight = static_cast<int>(headingLines.size()) * (fmBold.height()) + line / 2;
  // The two lines taken off hold the column titles and the footer. A page 1000 high with a heading
  // of 70 and lines of 20 takes 44 rows. At least one row keeps the division below from being by
  // zero.
  const int rowsPerPage = std::max(1, (page.height() - headingHeight - 2 * line) / line);
  // Rounded up: 45 rows at 44 a page need two pages. An empty table still prints one page with its
  // headings.
  const int pages = std::max(1, (rows + rowsPerPage - 1) / rowsPerPage);

  for (int pageNo = 0; pageNo < pages; ++pageNo) {
    // The painter starts on the first page, so a new one is asked for just between pages and no
    // blank sheet follows the last.
    if (pageNo > 0) {
      device.newPage();
    }
    int y = 0;
    // Set again on each page, because the rows of the page before left the normal font in place.
    p.setFont(bold);
    for (const QString& text : headingLines) {
      p.drawText(QRect(0, y, page.width(), fmBold.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 fmBold.elidedText(text, Qt::ElideMiddle, page.width()));
      y += fmBold.height();
    }
    y += line / 2;
    int x = 0;
    for (std::size_t c = 0; c < kPrinted.size(); ++c) {
      p.drawText(QRect(x, y, widths[c], line), Qt::AlignLeft | Qt::AlignVCenter,
                 RecordTableModel::ColumnTitle(kPrinted[c]));
      x += widths[c] + gap;
    }
    y += line;
    p.drawLine(0, y, page.width(), y);
    p.setFont(font);
    const int from = pageNo * rowsPerPage;
    // The last page may hold fewer rows than fit.
    for (int r = from; r < std::min(rows, from + rowsPerPage); ++r) {
      x = 0;
      for (std::size_t c = 0; c < kPrinted.size(); ++c) {
        p.drawText(QRect(x, y, widths[c], line), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(model.Cell(r, kPrinted[c]), Qt::ElideRight, widths[c]));
        x += widths[c] + gap;
      }
      y += line;
    }
    QString foot = QStringLiteral("Page %1 of %2").arg(pageNo + 1).arg(pages);
    // Counts what kMaxPrintedRows cut off: of 25,000 rows, 5000 are reported here.
    if (pageNo == pages - 1 && model.rowCount() > rows) {
      foot += QStringLiteral(" — %1 more rows not printed; Export… writes them all")
                  .arg(model.rowCount() - rows);
    }
    p.drawText(QRect(0, page.height() - line, page.width(), line), Qt::AlignRight, foot);
  }
  p.end();
  return pages;
}

}  // namespace trel::viewer
