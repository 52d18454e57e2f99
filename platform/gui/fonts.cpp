// SPDX-License-Identifier: MIT
#include "platform/gui/fonts.h"

namespace trel {

// Picks the family first, then the size from the sign of the height: -11 gives 11 pixels, 11 gives
// 11 points, and 0 leaves the default size of QFont.
QFont MapFont(const QString& family, int height) {
  QFont font;
  if (family == u"MS Sans Serif" || family == u"Arial") {
    font.setFamily(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
  } else if (family == u"Courier New") {
    font.setFamily(QStringLiteral("Liberation Mono"));
    font.setStyleHint(QFont::TypeWriter);
  } else {
    font.setFamily(family);
  }
  if (height < 0) {
    font.setPixelSize(-height);
  } else if (height > 0) {
    font.setPointSize(height);
  }
  return font;
}

}  // namespace trel
