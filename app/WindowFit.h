// Whether the main window, whose client area has a fixed size, fits the
// screen's available area with its frame, and the size it takes where it
// does not: the largest that fits, its content then scrolled.
#pragma once

#include <QMargins>
#include <QSize>

struct WindowFit {
    bool fits = true;
    QSize clientSize;  // the window's own size (client area, menu bar included)
};

// `client` the size the window wants, `available` the screen's area without
// panels, `frame` the window system's frame around the client area.
WindowFit fitWindow(const QSize& client, const QSize& available, const QMargins& frame);
