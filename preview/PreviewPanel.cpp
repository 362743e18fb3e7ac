#include "preview/PreviewPanel.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>

#include <cstring>

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent)
{
    // every pixel is painted by paintEvent, black where there is no picture
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
}

void PreviewPanel::presentFrame(const uint8_t* pixels, int width, int height, int strideBytes)
{
    if (!pixels || width <= 0 || height <= 0 || strideBytes < width * 4) return;
    try {
        showFrame(pixels, width, height, strideBytes);
    } catch (...) {
        // out of memory: this picture is not shown; the player's thread goes on
    }
}

void PreviewPanel::showFrame(const uint8_t* pixels, int width, int height, int strideBytes)
{
    {
        QMutexLocker lock(&m_mutex);
        // reuse the buffer while the size stays; bits() detaches from a copy the GUI still paints
        if (m_frame.width() != width || m_frame.height() != height)
            m_frame = QImage(width, height, QImage::Format_RGB32);
        if (m_frame.isNull()) return;  // out of memory: keep showing black
        uchar* dest = m_frame.bits();
        const qsizetype destStride = m_frame.bytesPerLine();
        for (int y = 0; y < height; ++y)
            std::memcpy(dest + y * destStride, pixels + static_cast<qsizetype>(y) * strideBytes,
                        static_cast<size_t>(width) * 4);
    }
    // widgets may only be touched on the GUI thread
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void PreviewPanel::clearFrame()
{
    {
        QMutexLocker lock(&m_mutex);
        m_frame = QImage();
    }
    try {
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    } catch (...) {
        // the black surface shows at the next paint
    }
}

QImage PreviewPanel::currentFrame() const
{
    QMutexLocker lock(&m_mutex);
    return m_frame;
}

void PreviewPanel::paintEvent(QPaintEvent*)
{
    const QImage frame = currentFrame();  // shared copy: the player never waits for painting
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame.isNull() || width() <= 0 || height() <= 0) return;
    const QSize fitted = frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}
