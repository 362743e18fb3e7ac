/*
 * Compares the wanted size with the screen area less the frame, and shrinks only the sides that
 * overflow.
 */
#include "app/WindowFit.h"

#include <algorithm>

WindowFit fitWindow(const QSize& client, const QSize& available, const QMargins& frame)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    WindowFit fit;
    fit.fits = client.width() <= room.width() && client.height() <= room.height();
    // An 800x500 client in 780x560 of room gets 780x500.
    fit.clientSize = fit.fits ? client
                              : QSize(std::clamp(room.width(), 1, client.width()),
                                      std::clamp(room.height(), 1, client.height()));
    return fit;
}
