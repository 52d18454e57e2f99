// SPDX-License-Identifier: MIT
// The timeline above the records table: a histogram of the records over the
// file's time span, stacked by family, with bins that adapt to the span
// (minutes to years), and under it one lane per digital input of the status
// records, drawn as a logic analyser draws signals. Clicking a bin or
// dragging across bins selects a time range; Esc or a double click clears it.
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

#include <memory>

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

 private:
  struct Layout {
    QRect plot;   // histogram
    QRect lanes;  // digital input lanes
    QRect axis;   // time labels
    int legendHeight = 0;
  };
  [[nodiscard]] Layout ComputeLayout() const;
  void Rebin();
  [[nodiscard]] TimeRange BinRange(std::uint32_t t) const;
  void PaintAxis(QPainter& p, const Layout& l) const;
  void PaintLegend(QPainter& p) const;
  void PaintLanes(QPainter& p, const Layout& l) const;
  // The bins of the chosen width; nullptr without data.
  [[nodiscard]] const TimelineBins* bins() const;

  std::shared_ptr<const TimelineData> data_;
  std::size_t step_ = 0;  // into data_->steps
  std::uint32_t bin_ = 60;
  QString message_;

  std::optional<TimeRange> selection_;
  std::optional<int> dragFrom_;
  int dragTo_ = 0;
};

}  // namespace trel::viewer
