// SPDX-License-Identifier: MIT
// The program's icon, painted: the window icon needs no image plugin. The
// same picture is installed as trelharvo.svg for the desktop.
#pragma once

#include <QIcon>

namespace trel {

QIcon AppIcon();

}  // namespace trel
