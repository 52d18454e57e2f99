// SPDX-License-Identifier: MIT
#include "viewer/timeline.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimeZone>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

namespace trel::viewer {
namespace {

// Lanes share less room when there are many of them.
int LaneHeight(std::size_t lanes) { return lanes > 4 ? 12 : 16; }
// The left margin holds the lane names and the count scale, both right-aligned to end 6 pixels
// before the plot.
constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 8;
constexpr int kMinPlotHeight = 40;
// Rebin() divides the plot width by this to cap the number of bins: a 640 pixel widget has a 568
// pixel plot, so at most 142 bins.
constexpr int kPixelsPerBin = 4;
constexpr int kMarksHeight = 8;
// Floor for any zoomed span. ZoomBy() and SetView() both apply it and must agree, or the time
// being zoomed around would drift.
constexpr std::uint64_t kMinViewSeconds = 8 * 60;

// Looks the step up by its width and falls back to the finest one for a width not in the table.
// The result refers into the static table, so callers may hold on to it.
const BinStep& StepOf(std::uint32_t seconds) {
  for (const BinStep& s : kBinSteps) {
    if (s.seconds == seconds) {
      return s;
    }
  }
  return kBinSteps[0];
}

// Formats in UTC, so labels do not depend on the time zone of the machine.
QString TimeLabel(std::uint64_t t, const char* format) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t), QTimeZone::utc())
      .toString(QString::fromLatin1(format));
}

}  // namespace

Timeline::Timeline(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("timeline"));
  setAccessibleName(QStringLiteral("Timeline"));
  // Focus comes by click as well as by Tab; without it keyPressEvent() would get no keys.
  setFocusPolicy(Qt::StrongFocus);
  // Moves arrive only while a button is held, which is all that selecting and panning need.
  setMouseTracking(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  Clear();
}

// The default colour takes in every family without a case of its own, so a new family still gets
// drawn.
QColor Timeline::FamilyColor(RecordFamily family) {
  switch (family) {
    case RecordFamily::Status:
      return {0x4C, 0x72, 0xB0};
    case RecordFamily::Event:
      return {0xDD, 0x84, 0x52};
    case RecordFamily::TkTable:
      return {0x55, 0xA8, 0x68};
    case RecordFamily::TkComputed:
      return {0x8C, 0xC0, 0x84};
    case RecordFamily::Extended:
      return {0x81, 0x72, 0xB3};
    case RecordFamily::Short:
      return {0x93, 0x78, 0x60};
    default:
      return {0xC4, 0x4E, 0x52};
  }
}

QSize Timeline::sizeHint() const { return {640, std::max(180, minimumSizeHint().height())}; }
// Adds up the same rows as ComputeLayout(): legend and axis at one text line plus 6 each, the
// smallest plot, the marks, 6 spare pixels and the lanes. With a 16 pixel font and 8 lanes that is
// 44 + 40 + 8 + 6 + 96 = 194. Change the two together, or the lanes get cut off at the bottom.
QSize Timeline::minimumSizeHint() const {
  const int line = fontMetrics().height();
  const std::size_t lanes = data_ ? data_->laneBits.size() : 0;
  return {200, 2 * (line + 6) + kMinPlotHeight + kMarksHeight + 6 +
                   static_cast<int>(lanes) * LaneHeight(lanes)};
}

// New data starts unzoomed and without a message. The selection is left as it is; a caller that
// wants it gone calls SetSelection().
void Timeline::SetData(std::shared_ptr<const TimelineData> data) {
  data_ = std::move(data);
  view_.reset();
  message_.clear();
  // The number of lanes enters the minimum height, so the parent layout has to ask for the size
  // hints again.
  updateGeometry();
  Rebin();
  update();
}

// Drops data, zoom, filter flag, selection and a drag in progress, but keeps the binner and the
// lane names. Bins that arrive afterwards are refused by TakeBins(), as there is no data. No
// signal is emitted.
void Timeline::Clear(const QString& message) {
  data_.reset();
  view_.reset();
  useOwn_ = false;
  own_ = TimelineBins();
  filtered_ = false;
  message_ = message;
  selection_.reset();
  dragFrom_.reset();
  update();
}

// Does not emit rangeSelected(), which is kept for choices made with mouse or keyboard, so a slot
// of that signal can call this without a loop.
void Timeline::SetSelection(std::optional<TimeRange> range) {
  selection_ = range;
  update();
}

QString Timeline::binText() const { return QString::fromLatin1(StepOf(bin_).words); }

// Everything that draws or converts positions goes through here, so bins made for the view and
// precomputed ones are handled alike. The pointer leads into own_ or *data_ and holds only until
// either is replaced.
const TimelineBins* Timeline::bins() const {
  if (!data_ || data_->steps.empty()) {
    return nullptr;
  }
  if (useOwn_) {
    return &own_;
  }
  return &data_->steps[std::min(step_, data_->steps.size() - 1)];
}

// Stacks legend, plot, marks, axis and lanes from top to bottom; the plot takes the height the
// others leave. QRect::bottom() is the last row inside, hence the + 1 before each next row. With a
// 16 pixel font, 2 lanes and a height of 180, the plot gets 180 - 22 - 22 - 32 - 8 - 6 = 90
// pixels.
Timeline::Layout Timeline::ComputeLayout() const {
  Layout l;
  const int line = fontMetrics().height();
  l.legendHeight = line + 6;
  const int axisHeight = line + 6;
  const std::size_t lanes = data_ ? data_->laneBits.size() : 0;
  const int lanesHeight = static_cast<int>(lanes) * LaneHeight(lanes);
  const int width = std::max(10, this->width() - kLeftMargin - kRightMargin);
  const int plotHeight = std::max(
      kMinPlotHeight, height() - l.legendHeight - axisHeight - lanesHeight - kMarksHeight - 6);
  l.plot = QRect(kLeftMargin, l.legendHeight, width, plotHeight);
  l.marks = QRect(kLeftMargin, l.plot.bottom() + 1, width, kMarksHeight);
  l.axis = QRect(kLeftMargin, l.marks.bottom() + 1, width, axisHeight);
  l.lanes = QRect(kLeftMargin, l.axis.bottom() + 1, width, lanesHeight);
  return l;
}

void Timeline::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Rebin();
}

// Chooses what bins() returns and sets bin_ to go with it. A zoomed or filtered timeline asks the
// binner; otherwise, or without a binner, one of the precomputed steps is used. It does not
// repaint: callers outside a resize call update() themselves.
void Timeline::Rebin() {
  if (!data_ || data_->steps.empty()) {
    return;
  }
  // The finest bins that leave each at least a few pixels.
  const auto maxBins =
      static_cast<std::size_t>(std::max(8, ComputeLayout().plot.width() / kPixelsPerBin));
  // Forgetting the earlier request makes TakeBins() refuse its bins should they still come.
  useOwn_ = false;
  wanted_.reset();
  if ((view_ || filtered_) && binner_) {
    // Bins made for the span in view, of the records the filter shows.
    const auto [from, to] = view();
    // The widest step stands if no step brings the span down to maxBins.
    const BinStep* chosen = &kBinSteps.back();
    for (const BinStep& st : kBinSteps) {
      const std::uint64_t origin = from / st.seconds * st.seconds;
      // The end of the view is exclusive, so to - 1 is the last second to cover. For 1000 to 2000
      // in bins of 60, the origin is 960 and (1999 - 960) / 60 + 1 gives 18 bins.
      if ((to - 1 - origin) / st.seconds + 1 <= maxBins) {
        chosen = &st;
        break;
      }
    }
    const std::uint64_t origin = from / chosen->seconds * chosen->seconds;
    const auto count = static_cast<std::size_t>((to - 1 - origin) / chosen->seconds + 1);
    std::optional<TimelineBins> made = binner_(origin, chosen->seconds, count);
    if (!made) {
      // Coming: what is shown stays meanwhile.
      wanted_ = std::make_tuple(origin, chosen->seconds, count);
      // Bins from an earlier view stay on show if there are any. Otherwise the coarsest
      // precomputed step fills in, and bin_ is set along with it because positions are computed
      // from both.
      useOwn_ = !own_.counts.empty();
      if (!useOwn_) {
        step_ = data_->steps.size() - 1;
        bin_ = data_->steps[step_].seconds;
      }
      return;
    }
    wanted_.reset();
    own_ = std::move(*made);
    // PaintLanes() indexes the lanes by position in laneBits without a check, so missing lanes are
    // filled with empty ones; likewise there is one mark per bin.
    own_.lanes.resize(data_->laneBits.size(), std::vector<std::uint8_t>(count));
    own_.marks.resize(count);
    bin_ = chosen->seconds;
    useOwn_ = true;
    setAccessibleDescription(QStringLiteral("Records over time, bins of %1; %2 digital input lanes")
                                 .arg(binText())
                                 .arg(data_->laneBits.size()));
    return;
  }
  // Steps run from fine to coarse, so the first that fits is the finest, and the last one serves
  // when none fits.
  step_ = data_->steps.size() - 1;
  for (std::size_t i = 0; i < data_->steps.size(); ++i) {
    if (data_->steps[i].counts.size() <= maxBins) {
      step_ = i;
      break;
    }
  }
  bin_ = data_->steps[step_].seconds;
  setAccessibleDescription(QStringLiteral("Records over time, bins of %1; %2 digital input lanes")
                               .arg(binText())
                               .arg(data_->laneBits.size()));
}

// Origin, width and count must all match the open request. If the user zoomed on while bins were
// being made, wanted_ names another triple and the late ones are dropped.
void Timeline::TakeBins(TimelineBins bins) {
  if (!data_ || !wanted_ ||
      *wanted_ != std::make_tuple(bins.origin, bins.seconds, bins.counts.size())) {
    return;  // asked for others since
  }
  // Read before the move below, which leaves the argument's vectors empty.
  const std::size_t count = bins.counts.size();
  wanted_.reset();
  own_ = std::move(bins);
  own_.lanes.resize(data_->laneBits.size(), std::vector<std::uint8_t>(count));
  own_.marks.resize(count);
  bin_ = own_.seconds;
  useOwn_ = true;
  update();
}

// Bins anew even if the flag stays the same, since the filter behind it may have changed from one
// condition to another.
void Timeline::SetFiltered(bool filtered) {
  filtered_ = filtered;
  Rebin();
  update();
}

// The end is exclusive and computed in 64 bits: a last time of 0xFFFFFFFF gives 0x100000000 rather
// than wrapping to 0. Without data the span is still 1, never 0.
std::pair<std::uint64_t, std::uint64_t> Timeline::view() const {
  if (view_) {
    return *view_;
  }
  if (!data_) {
    return {0, 1};
  }
  return {data_->first, std::uint64_t{data_->last} + 1};
}

// All zooming and panning ends here, apart from Fit(). The span is kept and the start moved so
// that the view stays within the file; a span as long as the file turns zooming off.
void Timeline::SetView(std::uint64_t from, std::uint64_t to) {
  if (!data_) {
    return;
  }
  const std::uint64_t first = data_->first;
  const std::uint64_t last = std::uint64_t{data_->last} + 1;
  const std::uint64_t full = last - first;
  // A `to` before `from` counts as an empty span instead of wrapping, and is then widened to the
  // minimum: 1000 to 1100 becomes 480 seconds.
  std::uint64_t span = std::max(to - std::min(to, from), kMinViewSeconds);
  if (span >= full) {
    view_.reset();  // the whole file: the precomputed bins
  } else {
    // The upper bound cannot fall below the lower one, because span is less than full here. In a
    // file from 10000 to 20000, a 480 second view asked for at 19900 starts at 19520.
    from = std::clamp(from, first, last - span);
    view_ = std::make_pair(from, from + span);
  }
  Rebin();
  update();
}

// Keeps `around` at the same share of the width. For a view of 1000 to 5000, factor 0.5 and around
// 2000, the share is 0.25 and the new span 2000, so the view becomes 1500 to 3500 and 2000 is
// still a quarter in.
void Timeline::ZoomBy(double factor, std::uint64_t around) {
  const auto [from, to] = view();
  const double span = static_cast<double>(to - from);
  const double share =
      span > 0 ? static_cast<double>(std::clamp(around, from, to) - from) / span : 0.5;
  // The minimum is applied before the start is worked out, so the start fits the span SetView()
  // will really use.
  const double wanted = std::max(span * factor, static_cast<double>(kMinViewSeconds));
  const double start = static_cast<double>(std::clamp(around, from, to)) - wanted * share;
  // A negative double must not be cast to an unsigned type, so the start is held at 0 first;
  // SetView() then moves it into the file.
  const auto newFrom = static_cast<std::uint64_t>(std::max(0.0, start));
  SetView(newFrom, newFrom + static_cast<std::uint64_t>(wanted));
}

// The shift is signed, so panning back past zero can be caught before the cast. The span is passed
// on unchanged, which makes the view stop at the file's ends rather than shrink. Unzoomed, the
// span is the whole file and nothing moves.
void Timeline::Pan(double share) {
  const auto [from, to] = view();
  const auto shift = static_cast<std::int64_t>(static_cast<double>(to - from) * share);
  const auto newFrom = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, static_cast<std::int64_t>(from) + shift));
  SetView(newFrom, newFrom + (to - from));
}

void Timeline::Fit() {
  view_.reset();
  Rebin();
  update();
}

// The selection includes its last second while a view excludes its end, hence the + 1, in 64 bits
// so that it cannot wrap.
void Timeline::ZoomToSelection() {
  if (selection_) {
    SetView(selection_->from, std::uint64_t{selection_->to} + 1);
  }
}

QString Timeline::TooltipAt(int x) const {
  const TimelineBins* b = bins();
  if (b == nullptr || b->counts.empty()) {
    return {};
  }
  const std::uint32_t t = TimeAt(x);
  // A time before the origin counts as the origin instead of wrapping, and one past the end falls
  // in the last bin.
  const std::size_t bin = std::min<std::size_t>(
      (std::uint64_t{t} - std::min<std::uint64_t>(t, b->origin)) / bin_, b->counts.size() - 1);
  const std::uint64_t start = b->origin + bin * std::uint64_t{bin_};
  // The end shown is the last second inside the bin: a 5 minute bin from 10:00:00 reads 10:00:00 –
  // 10:04:59.
  QString text = QStringLiteral("%1 – %2 UTC")
                     .arg(TimeLabel(start, "yyyy-MM-dd HH:mm:ss"),
                          TimeLabel(start + bin_ - 1, "yyyy-MM-dd HH:mm:ss"));
  std::uint32_t total = 0;
  for (int f = 0; f < kFamilySlots; ++f) {
    const std::uint32_t c = b->counts[bin][static_cast<std::size_t>(f)];
    total += c;
    if (c != 0) {
      text += QStringLiteral("\n%1: %2")
                  .arg(QString::fromLatin1(FamilyName(kRowFamilies[static_cast<std::size_t>(f)])))
                  .arg(c);
    }
  }
  text += QStringLiteral("\nrecords: %1").arg(total);
  if (bin < b->marks.size() && (b->marks[bin] & kMarkAlarm) != 0) {
    text += QStringLiteral("\nalarms in this bin");
  }
  if (bin < b->marks.size() && (b->marks[bin] & kMarkDuress) != 0) {
    text += QStringLiteral("\nduress receipts in this bin");
  }
  return text;
}

void Timeline::SetLaneNames(const std::array<QString, 8>& names) {
  laneNames_ = names;
  update();
}

// The mask keeps the index within the eight names; the fallback text shows the number as given.
QString Timeline::LaneName(int bit) const {
  const QString& name = laneNames_[static_cast<std::size_t>(bit & 7)];
  return name.isEmpty() ? QStringLiteral("In %1").arg(bit) : name;
}

// Scales by the whole width of the bins, which starts at or before the view's first second and may
// end after its last. With 100 bins of 60 seconds from 0 on a 600 pixel plot at 64, t = 3000 lands
// at 364. Times outside the bins go to the nearer edge.
int Timeline::XOf(std::uint32_t t) const {
  const Layout l = ComputeLayout();
  const TimelineBins* b = bins();
  if (b == nullptr) {
    return l.plot.left();
  }
  // At least 1, as it is divided by below.
  const std::uint64_t total = std::max<std::uint64_t>(1, b->counts.size() * std::uint64_t{bin_});
  const std::uint64_t at = t < b->origin ? 0 : std::min<std::uint64_t>(t - b->origin, total);
  return l.plot.left() + static_cast<int>(at * static_cast<std::uint64_t>(l.plot.width()) / total);
}

// The inverse of XOf(), to within rounding. Positions outside the plot are taken as its first or
// last column, so the time stays inside the bins.
std::uint32_t Timeline::TimeAt(int x) const {
  const Layout l = ComputeLayout();
  const TimelineBins* b = bins();
  if (b == nullptr) {
    return 0;
  }
  const std::uint64_t total = std::max<std::uint64_t>(1, b->counts.size() * std::uint64_t{bin_});
  const int into = std::clamp(x - l.plot.left(), 0, std::max(0, l.plot.width() - 1));
  const std::uint64_t t = b->origin + static_cast<std::uint64_t>(into) * total /
                                          static_cast<std::uint64_t>(std::max(1, l.plot.width()));
  // Coarse bins can reach past the last 32-bit time, so the result is capped before narrowing.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(t, 0xFFFFFFFFu));
}

// Rounds down to the start of the bin holding t and returns both ends inclusive. With origin 960
// and bins of 60, t = 1000 gives 960 to 1019.
TimeRange Timeline::BinRange(std::uint32_t t) const {
  const TimelineBins* b = bins();
  const std::uint64_t origin = b != nullptr ? b->origin : 0;
  const std::uint64_t start = origin + (t - std::min<std::uint64_t>(t, origin)) / bin_ * bin_;
  const std::uint64_t end = std::min<std::uint64_t>(start + bin_ - 1, 0xFFFFFFFFu);
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

void Timeline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  const TimelineBins* b = bins();
  if (b == nullptr) {
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(rect(), Qt::AlignCenter,
               message_.isEmpty() ? QStringLiteral("No records with a time") : message_);
    return;
  }
  const Layout l = ComputeLayout();
  PaintLegend(p);

  // The histogram, stacked by family: one rectangle per family and bin.
  p.setPen(palette().color(QPalette::Mid));
  p.drawLine(l.plot.bottomLeft(), l.plot.bottomRight());
  const std::size_t count = b->counts.size();
  // Two pixels stay free above the tallest bin, and an all-empty histogram avoids the division by
  // zero.
  const double perCount =
      b->maxCount == 0 ? 0 : static_cast<double>(l.plot.height() - 2) / b->maxCount;
  // Each bin ends where the next begins, since both edges come from the same formula; a fixed bin
  // width would pile up rounding errors across the plot.
  const auto xOfBin = [&](std::size_t bin) {
    return l.plot.left() + static_cast<int>(bin * static_cast<std::size_t>(l.plot.width()) / count);
  };
  for (std::size_t bin = 0; bin < count; ++bin) {
    const int x0 = xOfBin(bin);
    const int x1 = xOfBin(bin + 1);
    // Bins wider than 3 pixels give up one as a gap; narrower ones would lose too much.
    const int w = std::max(1, x1 - x0 - (x1 - x0 > 3 ? 1 : 0));
    double y = l.plot.bottom();
    std::uint32_t below = 0;
    for (int f = 0; f < kFamilySlots; ++f) {
      const std::uint32_t c = b->counts[bin][static_cast<std::size_t>(f)];
      if (c == 0) {
        continue;
      }
      below += c;
      // The top comes from the running sum, not from the sum of rounded heights, so the stack as a
      // whole is the right height. At 0.5 pixels per record, 40 records end 20 pixels up.
      const double top = l.plot.bottom() - below * perCount;
      // A family with even one record gets a pixel, however small its share.
      const int h = std::max(1, static_cast<int>(y) - static_cast<int>(top));
      p.fillRect(QRect(x0, static_cast<int>(y) - h + 1, w, h),
                 FamilyColor(kRowFamilies[static_cast<std::size_t>(f)]));
      y = top;
    }
  }
  // The count scale.
  p.setPen(palette().color(QPalette::Text));
  const QRect scale(0, l.plot.top(), kLeftMargin - 6, fontMetrics().height());
  p.drawText(scale, Qt::AlignRight | Qt::AlignTop, QString::number(b->maxCount));
  p.drawText(
      QRect(0, l.plot.bottom() - fontMetrics().height(), kLeftMargin - 6, fontMetrics().height()),
      Qt::AlignRight | Qt::AlignBottom, QStringLiteral("0"));

  PaintMarks(p, l);
  PaintAxis(p, l);
  PaintLanes(p, l);

  // The selected range.
  const auto band = [&](int x0, int x1) {
    // The drag may run to the left, so the ends are sorted here. The band reaches from the plot
    // down through the lanes.
    const QRect r(std::min(x0, x1), l.plot.top(), std::abs(x1 - x0) + 1,
                  l.lanes.bottom() - l.plot.top() + 1);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlpha(60);
    p.fillRect(r, fill);
    p.setPen(palette().color(QPalette::Highlight));
    // With a 1 pixel pen drawRect() paints one pixel beyond the right and bottom edges, so the
    // outline is drawn one smaller.
    p.drawRect(r.adjusted(0, 0, -1, -1));
  };
  // While dragging, the raw mouse positions are shown; snapping to bins waits for the release.
  if (dragFrom_) {
    band(*dragFrom_, dragTo_);
  } else if (selection_) {
    // The end is inclusive, so the band runs to the start of the following second. The largest
    // time has no following second in 32 bits and is used as it is.
    band(XOf(selection_->from),
         XOf(selection_->to == 0xFFFFFFFFu ? selection_->to : selection_->to + 1));
  }
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// One lane per digital input, as a logic analyser draws a signal: high at
// the top, low at the bottom, an edge where it changes, a filled bar where
// it changes within one bin.
void Timeline::PaintLanes(QPainter& p, const Layout& l) const {
  // Called only from paintEvent() after its check, so there are bins here; the same goes for the
  // marks and the axis.
  const TimelineBins* b = bins();
  const std::size_t count = b->counts.size();
  const QColor signal(0x2E, 0x7D, 0x32);
  const int laneHeight = LaneHeight(data_->laneBits.size());
  for (std::size_t i = 0; i < data_->laneBits.size(); ++i) {
    const QRect lane(l.lanes.left(), l.lanes.top() + static_cast<int>(i) * laneHeight,
                     l.lanes.width(), laneHeight);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(
        QRect(0, lane.top(), kLeftMargin - 6, laneHeight), Qt::AlignRight | Qt::AlignVCenter,
        fontMetrics().elidedText(LaneName(data_->laneBits[i]), Qt::ElideRight, kLeftMargin - 8));
    const int high = lane.top() + 2;
    const int low = lane.bottom() - 2;
    p.setPen(QPen(signal, 1));
    const std::vector<std::uint8_t>& states = b->lanes[i];
    std::uint8_t previous = 0;
    for (std::size_t bin = 0; bin < count; ++bin) {
      const int x0 =
          lane.left() + static_cast<int>(bin * static_cast<std::size_t>(lane.width()) / count);
      const int x1 = lane.left() +
                     static_cast<int>((bin + 1) * static_cast<std::size_t>(lane.width()) / count);
      const std::uint8_t state = states[bin];
      // Both bits set mean the input was seen high and low within this bin, in an order the bin
      // does not record.
      if (state == (kLaneLow | kLaneHigh)) {
        p.fillRect(QRect(x0, high, std::max(1, x1 - x0), low - high + 1), signal);
      } else if (state != 0) {
        // The edge needs a known state before it: a lane that starts after some empty bins begins
        // without one.
        if (previous != 0 && previous != state) {
          p.drawLine(x0, high, x0, low);
        }
        const int y = state == kLaneHigh ? high : low;
        p.drawLine(x0, y, std::max(x0, x1 - 1), y);
      }
      previous = state;
    }
  }
}

// Alarms in the upper half of the row, duress receipts in the lower.
void Timeline::PaintMarks(QPainter& p, const Layout& l) const {
  const TimelineBins* b = bins();
  const std::size_t count = b->marks.size();
  if (count == 0) {
    return;
  }
  const int half = l.marks.height() / 2;
  for (std::size_t bin = 0; bin < count; ++bin) {
    if (b->marks[bin] == 0) {
      continue;
    }
    const int x0 =
        l.marks.left() + static_cast<int>(bin * static_cast<std::size_t>(l.marks.width()) / count);
    const int x1 = l.marks.left() +
                   static_cast<int>((bin + 1) * static_cast<std::size_t>(l.marks.width()) / count);
    // At least 2 pixels, so that a single alarm stays visible among narrow bins, even if it covers
    // part of the next.
    const int w = std::max(2, x1 - x0);
    if ((b->marks[bin] & kMarkAlarm) != 0) {
      p.fillRect(QRect(x0, l.marks.top(), w, half), QColor(0xE6, 0x9F, 0x00));
    }
    if ((b->marks[bin] & kMarkDuress) != 0) {
      p.fillRect(QRect(x0, l.marks.top() + half, w, l.marks.height() - half),
                 QColor(0xD5, 0x1F, 0x26));
    }
  }
}

void Timeline::PaintLegend(QPainter& p) const {
  const QFontMetrics fm = fontMetrics();
  int x = kLeftMargin;
  const int y = 3;
  const int box = fm.height() - 4;
  p.setPen(palette().color(QPalette::Text));
  for (int f = 0; f < kFamilySlots; ++f) {
    const QString name = QString::fromLatin1(FamilyName(kRowFamilies[static_cast<std::size_t>(f)]));
    p.fillRect(QRect(x, y + 2, box, box), FamilyColor(kRowFamilies[static_cast<std::size_t>(f)]));
    x += box + 4;
    p.drawText(QPoint(x, y + fm.ascent()), name);
    x += fm.horizontalAdvance(name) + 12;
  }
  const QString bins = QStringLiteral("bins of %1").arg(binText());
  const int w = fm.horizontalAdvance(bins);
  // The bin width gives way when the family names leave no room for it.
  if (x + w < width() - kRightMargin) {
    p.drawText(QPoint(width() - kRightMargin - w, y + fm.ascent()), bins);
  }
}

void Timeline::PaintAxis(QPainter& p, const Layout& l) const {
  const BinStep& step = StepOf(bin_);
  const QFontMetrics fm = fontMetrics();
  const TimelineBins* b = bins();
  const QString sample = TimeLabel(b->origin, step.labelFormat);
  const int labelWidth = fm.horizontalAdvance(sample) + 16;
  // This local hides the method bins() from here on, which is why b is fetched first.
  const std::size_t bins = b->counts.size();
  // Rounds up to the number of bins one label needs. For 80 pixel labels and 100 bins on 600
  // pixels, (8000 + 599) / 600 gives every 14th bin, 84 pixels apart.
  const auto every = static_cast<std::size_t>(std::max<std::size_t>(
      1,
      (static_cast<std::size_t>(labelWidth) * bins + static_cast<std::size_t>(l.plot.width()) - 1) /
          static_cast<std::size_t>(std::max(1, l.plot.width()))));
  p.setPen(palette().color(QPalette::Text));
  for (std::size_t k = 0; k < bins; k += every) {
    const int x =
        l.plot.left() + static_cast<int>(k * static_cast<std::size_t>(l.plot.width()) / bins);
    // The 16 pixels of spacing do not count for the last label; it may reach into the right margin
    // but not past it.
    if (x + labelWidth - 16 > l.axis.right() + kRightMargin) {
      break;
    }
    p.drawLine(x, l.axis.top(), x, l.axis.top() + 3);
    p.drawText(QPoint(x, l.axis.top() + 3 + fm.ascent()),
               TimeLabel(b->origin + k * std::uint64_t{bin_}, step.labelFormat));
  }
}

void Timeline::mousePressEvent(QMouseEvent* event) {
  const bool pan = event->button() == Qt::MiddleButton ||
                   (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
  if (pan && bins() != nullptr) {
    panFrom_ = event->position().toPoint().x();
    // The view is kept as it was at the press. Each move is worked out from it, so rounding and
    // stops at the file's ends do not add up during the drag.
    panView_ = view();
    return;
  }
  if (event->button() == Qt::LeftButton && bins() != nullptr) {
    const int x = event->position().toPoint().x();
    dragFrom_ = x;
    dragTo_ = x;
    update();
  }
  QWidget::mousePressEvent(event);
}

void Timeline::mouseMoveEvent(QMouseEvent* event) {
  if (panFrom_) {
    // Dragged right: back in time, as a map moves under the hand.
    const int dx = event->position().toPoint().x() - *panFrom_;
    const double span = static_cast<double>(panView_.second - panView_.first);
    // Pixels become seconds by the view's scale: 60 pixels to the right on a 600 pixel plot
    // showing 6000 seconds moves the view 600 seconds back.
    const double shift = -dx * span / std::max(1, ComputeLayout().plot.width());
    const auto from =
        static_cast<std::uint64_t>(std::max(0.0, static_cast<double>(panView_.first) + shift));
    SetView(from, from + (panView_.second - panView_.first));
    return;
  }
  if (dragFrom_) {
    dragTo_ = event->position().toPoint().x();
    update();
  }
}

void Timeline::mouseReleaseEvent(QMouseEvent* event) {
  // The release of any button ends a pan, and the selection is left alone.
  if (panFrom_) {
    panFrom_.reset();
    return;
  }
  if (!dragFrom_ || event->button() != Qt::LeftButton) {
    return;
  }
  const int from = std::min(*dragFrom_, dragTo_);
  const int to = std::max(*dragFrom_, dragTo_);
  dragFrom_.reset();
  TimeRange range;
  if (to - from < 3) {
    range = BinRange(TimeAt(from));  // a click: the bin under it
  } else {
    // Widened to whole bins at both ends: with bins of 60 from 0, a drag from 130 to 250 selects
    // 120 to 299.
    range = {BinRange(TimeAt(from)).from, BinRange(TimeAt(to)).to};
  }
  // Stored before the signal goes out, so a slot that reads selection() finds the new range.
  selection_ = range;
  update();
  emit rangeSelected(range);
}

// Qt delivers press and release of the first click before this, so that bin has already been
// selected and announced; the nullopt takes it back. The second release finds no drag and does
// nothing.
void Timeline::mouseDoubleClickEvent(QMouseEvent*) {
  dragFrom_.reset();
  selection_.reset();
  update();
  emit rangeSelected(std::nullopt);
}

void Timeline::keyPressEvent(QKeyEvent* event) {
  // Escape is taken only when there is a selection to clear; otherwise it goes on to the base
  // class, where a parent may use it.
  if (event->key() == Qt::Key_Escape && selection_) {
    selection_.reset();
    update();
    emit rangeSelected(std::nullopt);
    return;
  }
  if (data_) {
    const auto [from, to] = view();
    const std::uint64_t middle = from + (to - from) / 2;
    switch (event->key()) {
      case Qt::Key_Plus:
      // On many keyboards = is the + key without Shift.
      case Qt::Key_Equal:
        ZoomBy(0.5, middle);
        return;
      case Qt::Key_Minus:
        ZoomBy(2.0, middle);
        return;
      case Qt::Key_Left:
        Pan(-0.25);
        return;
      case Qt::Key_Right:
        Pan(0.25);
        return;
      case Qt::Key_Home:
        Fit();
        return;
      case Qt::Key_Z:
        ZoomToSelection();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

void Timeline::wheelEvent(QWheelEvent* event) {
  // Purely horizontal scrolling is left to the base class.
  if (!data_ || event->angleDelta().y() == 0) {
    QWidget::wheelEvent(event);
    return;
  }
  const std::uint32_t at = TimeAt(event->position().toPoint().x());
  // The two factors are reciprocal, so a step in and a step out give back the same span: 1000 to
  // 800 to 1000 seconds.
  ZoomBy(event->angleDelta().y() > 0 ? 0.8 : 1.25, at);
  event->accept();
}

// QWidget has no separate handler for tooltip events, so they are caught here and the rest is
// passed on.
bool Timeline::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = TooltipAt(help->pos().x());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace trel::viewer
