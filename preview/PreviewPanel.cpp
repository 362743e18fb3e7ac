#include "preview/PreviewPanel.h"

#include "preview/PositionSlider.h"

#include <QLabel>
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
    // the frame steps and the cut keys go to the picture with the keyboard
    setFocusPolicy(Qt::StrongFocus);
}

void PreviewPanel::presentFrame(const uint8_t* pixels, int width, int height, int strideBytes, int64_t timeUs)
{
    if (!pixels || width <= 0 || height <= 0 || strideBytes < width * 4) return;
    try {
        showFrame(pixels, width, height, strideBytes, timeUs);
    } catch (...) {
        // out of memory: this picture is not shown; the player's thread goes on
    }
}

void PreviewPanel::showFrame(const uint8_t* pixels, int width, int height, int strideBytes, int64_t timeUs)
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
        m_frameTimeUs = timeUs;
    }
    // widgets may only be touched on the GUI thread
    QMetaObject::invokeMethod(this, [this] { pictureChanged(); }, Qt::QueuedConnection);
}

void PreviewPanel::clearFrame()
{
    {
        QMutexLocker lock(&m_mutex);
        m_frame = QImage();
        m_frameTimeUs = kNoTimeValue;
    }
    try {
        // queued also on the GUI thread: the player may be calling from inside
        // its own stop, and what the change signals must not call it back there
        QMetaObject::invokeMethod(this, [this] { pictureChanged(); }, Qt::QueuedConnection);
    } catch (...) {
        // the black surface shows at the next paint
    }
}

QImage PreviewPanel::currentFrame() const
{
    QMutexLocker lock(&m_mutex);
    return m_frame;
}

void PreviewPanel::pictureChanged()
{
    update();
    int64_t timeUs;
    {
        QMutexLocker lock(&m_mutex);
        timeUs = m_frameTimeUs;
    }
    if (timeUs == m_shownUs) return;
    m_shownUs = timeUs;
    if (m_slider) m_slider->setShownTimeUs(timeUs);
    if (m_timeLabel) m_timeLabel->setText(previewTimeText(timeUs));
    emit shownTimeChanged(timeUs);
}

void PreviewPanel::attachPosition(PositionSlider* slider, QLabel* timeLabel)
{
    m_slider = slider;
    m_timeLabel = timeLabel;
    if (m_timeLabel) m_timeLabel->setText(previewTimeText(m_shownUs));
    if (m_slider) {
        m_slider->setShownTimeUs(m_shownUs);
        connect(m_slider, &PositionSlider::seekRequested, this, &PreviewPanel::seekRequested);
    }
}

void PreviewPanel::setDurationUs(int64_t durationUs)
{
    if (!m_slider) return;
    m_slider->setDurationUs(durationUs);
    m_slider->setShownTimeUs(m_shownUs);
}

void PreviewPanel::setCutMarks(std::optional<int64_t> startUs, std::optional<int64_t> endUs)
{
    if (m_slider) m_slider->setCutMarks(startUs, endUs);
}

void PreviewPanel::markCutStart()
{
    if (m_shownUs != kNoTimeValue) emit cutStartMarked(m_shownUs);
}

void PreviewPanel::markCutEnd()
{
    if (m_shownUs != kNoTimeValue) emit cutEndMarked(m_shownUs);
}

void PreviewPanel::clearCut()
{
    if (m_shownUs != kNoTimeValue) emit cutCleared();
}

void PreviewPanel::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void PreviewPanel::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void PreviewPanel::paintEvent(QPaintEvent*)
{
    const QImage frame = currentFrame();  // shared copy: the player never waits for painting
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!frame.isNull() && width() > 0 && height() > 0) {
        const QSize fitted = frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame);
    }
    if (hasFocus()) {
        // where the keyboard is, on a surface that is otherwise all picture
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}
