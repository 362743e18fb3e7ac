/*
 * Supplies an icon either from the desktop theme or from an engine that paints a simple shape as
 * vectors. glyphIcon() makes that choice once, when the icon is created. The engine stores just
 * the shape and looks up the application palette on each paint, so no colour is kept between
 * paints. Requests for a pixmap go through the same paint code.
 */
#include "app/GlyphIcon.h"

#include "app/AppIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

class GlyphEngine : public QIconEngine {
public:
    explicit GlyphEngine(Glyph glyph) : m_glyph(glyph) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const QPalette palette = QGuiApplication::palette();
        // Normal and Active modes share the Active group's button text; Disabled takes its colour
        // from the Disabled group, and Selected uses the highlighted text colour.
        const QColor ink = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                         mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::ButtonText);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ink);
        // drawn on a 16-unit grid, centred in the rectangle
        const qreal side = qMin(rect.width(), rect.height());
        // Moves before scaling, so the offset is in the rectangle's own units. A 24 by 16
        // rectangle gives side 16 and shifts the shape 4 to the right and 0 down.
        painter->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        // From here on coordinates run from 0 to 16: with side 32, one unit covers 2.
        painter->scale(side / 16.0, side / 16.0);
        switch (m_glyph) {
        case Glyph::Play: {
            const QPointF triangle[] = {{4, 2}, {14, 8}, {4, 14}};
            painter->drawPolygon(triangle, 3);
            break;
        }
        // The bars span 3.5 to 7 and 9 to 12.5, which leaves equal margins on both sides of the
        // grid.
        case Glyph::Pause:
            painter->drawRect(QRectF(3.5, 2.5, 3.5, 11));
            painter->drawRect(QRectF(9, 2.5, 3.5, 11));
            break;
        case Glyph::Stop:
            painter->drawRect(QRectF(3, 3, 10, 10));
            break;
        // The shaft runs from y 6 to 10 and the head from y 2 to 14, both centred on y 8.
        case Glyph::Forward: {
            QPainterPath arrow;
            arrow.moveTo(1.5, 6);
            arrow.lineTo(8, 6);
            arrow.lineTo(8, 2);
            arrow.lineTo(14.5, 8);
            arrow.lineTo(8, 14);
            arrow.lineTo(8, 10);
            arrow.lineTo(1.5, 10);
            arrow.closeSubpath();
            painter->drawPath(arrow);
            break;
        }
        // a bar where the part kept begins, the part pointing away from it
        case Glyph::CutStart: {
            painter->drawRect(QRectF(3, 2, 2.5, 12));
            const QPointF triangle[] = {{7.5, 4}, {13.5, 8}, {7.5, 12}};
            painter->drawPolygon(triangle, 3);
            break;
        }
        // and where it ends, the part pointing at it
        case Glyph::CutEnd: {
            const QPointF triangle[] = {{2.5, 4}, {8.5, 8}, {2.5, 12}};
            painter->drawPolygon(triangle, 3);
            painter->drawRect(QRectF(10.5, 2, 2.5, 12));
            break;
        }
        case Glyph::ClearCut: {
            // The bar is built around the origin, which is then moved to the grid's middle, so
            // that it turns about its own centre. Rotations add up: the first bar lies at 45
            // degrees, the second at 135.
            QPainterPath cross;
            cross.addRect(QRectF(-1.25, -6, 2.5, 12));
            painter->translate(8, 8);
            painter->rotate(45);
            painter->drawPath(cross);
            painter->rotate(90);
            painter->drawPath(cross);
            break;
        }
        }
        // The painter belongs to the caller, so its pen, brush and transform must be put back;
        // each case has to leave the switch by break to get here.
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's contents are undefined, and the shapes leave much of it uncovered.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The caller owns the copy. A field added to the engine must be passed on here too.
    QIconEngine* clone() const override { return new GlyphEngine(m_glyph); }

private:
    Glyph m_glyph;
};

}  // namespace

QIcon glyphIcon(const char* themeName, Glyph glyph)
{
    if (!windowsShown()) return QIcon();
    const QString name = QString::fromLatin1(themeName);
    // A theme icon is returned as it is, without the palette colouring the engine applies.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    // The QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(glyph));
}
