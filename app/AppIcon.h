// The program's icon: the desktop theme's "clipvale" icon where installed,
// else the bundled SVG, else the same picture painted at run time (for Qt
// installations without the SVG plugin).
#pragma once

#include <QIcon>

QIcon clipvaleIcon();

// A process that shows no window (the batch mode) says so before it builds
// any: icons are then neither looked up nor painted (they are empty) and the
// fonts are left as they are.
void setWindowsShown(bool shown);
bool windowsShown();
