// SPDX-License-Identifier: MIT
// How GoogleTest prints Qt values in failure messages.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <ostream>

// Gives GoogleTest readable text for Qt values, which it finds by argument-dependent lookup, so
// the overloads stand in the global namespace beside the Qt types.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  // The separator goes before each item but the first; an empty list prints as {}.
  for (qsizetype i = 0; i < list.size(); ++i) {
    *os << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
  }
  *os << '}';
}

inline void PrintTo(const QPoint& p, std::ostream* os) {
  *os << '(' << p.x() << ", " << p.y() << ')';
}

inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }

inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << 'x' << r.height() << ')';
}
