// SPDX-License-Identifier: MIT
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace trel {
namespace {

// A logger box (dark blue) with a green trace over a grid, and a download
// arrow: drawn in a 64 x 64 square, as trelharvo.svg.
QPixmap Paint(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x3a, 0x5f));
  p.drawRoundedRect(QRectF(4, 8, 56, 40), 6, 6);
  p.setBrush(QColor(0xe8, 0xf1, 0xf8));
  p.drawRect(QRectF(10, 14, 44, 28));
  QPen trace(QColor(0x2e, 0x9d, 0x4f), 3);
  trace.setJoinStyle(Qt::RoundJoin);
  trace.setCapStyle(Qt::RoundCap);
  p.setPen(trace);
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(12, 34);
  path.lineTo(20, 34);
  path.lineTo(25, 20);
  path.lineTo(31, 38);
  path.lineTo(36, 26);
  path.lineTo(41, 34);
  path.lineTo(52, 34);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf0, 0x8c, 0x1a));
  QPainterPath arrow;
  arrow.moveTo(26, 46);
  arrow.lineTo(38, 46);
  arrow.lineTo(38, 52);
  arrow.lineTo(46, 52);
  arrow.lineTo(32, 62);
  arrow.lineTo(18, 52);
  arrow.lineTo(26, 52);
  arrow.closeSubpath();
  p.drawPath(arrow);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(Paint(size));
  }
  return icon;
}

}  // namespace trel
