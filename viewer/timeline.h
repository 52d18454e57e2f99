// SPDX-License-Identifier: MIT
// The timeline above the records table: a histogram of the records over the
// file's time span, stacked by family, with bins that adapt to the span
// (minutes to years), and under it one lane per digital input of the status
// records, drawn as a logic analyser draws signals, and a row of marks for
// alarms and duress receipts. Clicking a bin or dragging across bins
// selects a time range; Esc or a double click clears it. The wheel, + and
// - zoom, a middle-button or Shift drag and the arrows pan, Home fits the
// whole file, Z zooms to the selection; bins are made anew for the span in
// view and for the table's filter.
//
// Drawn with QPainter from counts binned once per layout: painting costs the
// number of bins and pixel columns, never the number of records, so a 64 MiB
// file redraws as fast as a small one.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "viewer/log_index.h"
#include "viewer/record_filter.h"
#include "viewer/timeline_data.h"

namespace trel::viewer {

class Timeline : public QWidget {
  Q_OBJECT
 public:
  explicit Timeline(QWidget* parent = nullptr);

  // What to plot, binned beforehand (BuildTimeline).
  void SetData(std::shared_ptr<const TimelineData> data);
  void Clear(const QString& message = QString());
  // The selected range, shown as a band; nullopt: none.
  void SetSelection(std::optional<TimeRange> range);

  // Bins made anew for a view the precomputed steps do not have: `count`
  // bins of `seconds` from `origin`, of the records the table's filter
  // shows. None: they are being made, and come by TakeBins(); what is shown
  // stays meanwhile.
  using Binner = std::function<std::optional<TimelineBins>(
      std::uint64_t origin, std::uint32_t seconds, std::size_t count)>;
  void SetBinner(Binner binner) { binner_ = std::move(binner); }
  // Bins a binner made later; taken if they are still the ones wanted.
  void TakeBins(TimelineBins bins);
  // Bins are being made for the view.
  [[nodiscard]] bool binning() const { return wanted_.has_value(); }
  // The table's filter leaves records out: the histogram is binned anew.
  void SetFiltered(bool filtered);

  // The span in view, [from, to) in seconds; the whole file when not zoomed.
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> view() const;
  [[nodiscard]] bool zoomed() const { return view_.has_value(); }
  // Zooms by `factor` (below 1: in) keeping the time `around` in place.
  void ZoomBy(double factor, std::uint64_t around);
  // Moves the view by a share of its span (negative: back in time).
  void Pan(double share);
  void Fit();
  void ZoomToSelection();
  // The hover text of the bin at x: its time and its counts by family.
  [[nodiscard]] QString TooltipAt(int x) const;
  // The lanes' names, by input bit; "In N" where none is given.
  void SetLaneNames(const std::array<QString, 8>& names);
  [[nodiscard]] QString LaneName(int bit) const;
  // The bins drawn: precomputed or made for the view.
  [[nodiscard]] const TimelineBins* shownBins() const { return bins(); }
  [[nodiscard]] std::optional<TimeRange> selection() const { return selection_; }

  // The bin width chosen for the current width, in seconds, and its words.
  [[nodiscard]] std::uint32_t binSeconds() const { return bin_; }
  [[nodiscard]] QString binText() const;
  // The digital inputs that get a lane (bit numbers).
  [[nodiscard]] std::vector<int> lanes() const {
    return data_ ? data_->laneBits : std::vector<int>();
  }
  // The plot's x position of a time, and the time at an x position.
  [[nodiscard]] int XOf(std::uint32_t t) const;
  [[nodiscard]] std::uint32_t TimeAt(int x) const;

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

  static QColor FamilyColor(RecordFamily family);

 signals:
  // The user chose a range (nullopt: cleared it).
  void rangeSelected(std::optional<trel::viewer::TimeRange> range);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Layout {
    QRect plot;   // histogram
    QRect lanes;  // digital input lanes
    QRect marks;  // alarms and duress receipts
    QRect axis;   // time labels
    int legendHeight = 0;
  };
  [[nodiscard]] Layout ComputeLayout() const;
  void Rebin();
  [[nodiscard]] TimeRange BinRange(std::uint32_t t) const;
  void PaintAxis(QPainter& p, const Layout& l) const;
  void PaintLegend(QPainter& p) const;
  void PaintLanes(QPainter& p, const Layout& l) const;
  void PaintMarks(QPainter& p, const Layout& l) const;
  void SetView(std::uint64_t from, std::uint64_t to);
  // The bins of the chosen width; nullptr without data.
  [[nodiscard]] const TimelineBins* bins() const;

  std::shared_ptr<const TimelineData> data_;
  std::size_t step_ = 0;  // into data_->steps
  std::uint32_t bin_ = 60;
  QString message_;

  std::optional<TimeRange> selection_;
  std::optional<int> dragFrom_;
  int dragTo_ = 0;

  Binner binner_;
  bool filtered_ = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> view_;
  TimelineBins own_;  // made for the view
  // (origin, seconds, count) asked of the binner and not yet come.
  std::optional<std::tuple<std::uint64_t, std::uint32_t, std::size_t>> wanted_;
  bool useOwn_ = false;
  std::array<QString, 8> laneNames_;
  std::optional<int> panFrom_;  // x where a pan began
  std::pair<std::uint64_t, std::uint64_t> panView_;
};

}  // namespace trel::viewer
