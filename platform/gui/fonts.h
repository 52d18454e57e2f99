// SPDX-License-Identifier: MIT
// The window's fonts on this platform. The forms name fonts of another
// system; each maps to the metric-compatible Liberation face, and a
// negative height is a height in pixels.
#pragma once

#include <QFont>
#include <QString>

namespace trel {

// "MS Sans Serif" and "Arial" -> Liberation Sans, "Courier New" ->
// Liberation Mono; anything else is asked for as named. height < 0 means
// -height pixels, height > 0 points.
QFont MapFont(const QString& family, int height);

inline QFont FormFont() { return MapFont(QStringLiteral("MS Sans Serif"), -11); }

}  // namespace trel
