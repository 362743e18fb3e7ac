// The program's icon: the desktop theme's "clipvale" icon where installed,
// else the bundled SVG, else the same picture painted at run time (for Qt
// installations without the SVG plugin).
#pragma once

#include <QIcon>

QIcon clipvaleIcon();
