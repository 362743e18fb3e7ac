/*
 * Chooses the program icon once per process and returns that same choice afterwards. A theme or
 * bundled icon counts only if it renders at 32 by 32, and painting is the last resort. With
 * windows switched off the answer is an empty icon, and the choice is left unmade.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace {

// Film frame with sprocket holes and a play triangle, on a 64-unit grid.
QPixmap paintedIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lets the drawing below use grid units: at size 32 the factor is 0.5, so the 56 by 40 frame
    // covers 28 by 20 pixels.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2b, 0x5d, 0x8a));
    painter.drawRoundedRect(QRectF(4, 12, 56, 40), 6, 6);
    painter.setBrush(Qt::white);
    for (const QPointF& hole : {QPointF(10, 18), QPointF(10, 40), QPointF(48, 18), QPointF(48, 40)})
        painter.drawRect(QRectF(hole, QSizeF(6, 6)));
    painter.setBrush(QColor(0xf5, 0xb7, 0x00));
    const QPointF play[] = {{24, 22}, {42, 32}, {24, 42}};
    painter.drawPolygon(play, 3);
    return pixmap;
}

bool g_windowsShown = true;

}  // namespace

// The bundled picture lives in a static library, whose resources register
// only when something names them.
static void registerIconResource()
{
    Q_INIT_RESOURCE(clipvale);
}

void setWindowsShown(bool shown)
{
    g_windowsShown = shown;
}

bool windowsShown()
{
    return g_windowsShown;
}

QIcon clipvaleIcon()
{
    if (!windowsShown()) return QIcon();
    static const QIcon icon = [] {
        registerIconResource();
        QIcon themed = QIcon::fromTheme(QStringLiteral("clipvale"));
        if (!themed.isNull() && !themed.pixmap(32, 32).isNull()) return themed;
        QIcon bundled(QStringLiteral(":/clipvale/clipvale.svg"));
        // An icon made from a path is not null even when no plugin can draw it, so the rendered
        // pixmap is tested instead.
        if (!bundled.pixmap(32, 32).isNull()) return bundled;
        QIcon painted;
        for (int size : {16, 24, 32, 48, 64, 128}) painted.addPixmap(paintedIcon(size));
        return painted;
    }();
    return icon;
}
