#include "preview/PositionSlider.h"

#include "engine/EngineTypes.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <limits>

namespace {

constexpr int64_t kUsPerMs = 1000;

int msOf(int64_t timeUs)
{
    const int64_t ms = std::max<int64_t>(0, timeUs) / kUsPerMs;
    return static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

}  // namespace

QString previewTimeText(int64_t timeUs)
{
    const int64_t ms = timeUs == kNoTimeValue ? 0 : std::max<int64_t>(0, timeUs) / kUsPerMs;
    const int64_t seconds = ms / 1000;
    const int64_t minutes = seconds / 60;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(minutes / 60),
                             static_cast<long long>(minutes % 60), static_cast<long long>(seconds % 60),
                             static_cast<long long>(ms % 1000));
}

PositionSlider::PositionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 0);
    // Up and Down a second, Page Up and Page Down ten; Left and Right step
    // a picture (the window's keys), Home and End go to either end.
    setSingleStep(1000);
    setPageStep(10000);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != SliderNoAction) emit seekRequested(int64_t(sliderPosition()) * kUsPerMs);
    });
}

void PositionSlider::setDurationUs(int64_t durationUs)
{
    setRange(0, durationUs == kNoTimeValue ? 0 : msOf(durationUs));
    update();
}

void PositionSlider::setShownTimeUs(int64_t timeUs)
{
    if (isSliderDown()) return;  // the thumb stays under the user's pointer
    setValue(timeUs == kNoTimeValue ? 0 : msOf(timeUs));
}

void PositionSlider::setCutMarks(std::optional<int64_t> startUs, std::optional<int64_t> endUs)
{
    m_cutStartUs = startUs;
    m_cutEndUs = endUs;
    update();
}

void PositionSlider::grooveSpan(int& start, int& length) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    start = groove.x() + handle.width() / 2;
    length = std::max(1, groove.width() - handle.width());
}

int PositionSlider::xOfTime(int64_t timeUs) const
{
    int start = 0, length = 0;
    grooveSpan(start, length);
    return start + QStyle::sliderPositionFromValue(minimum(), maximum(), msOf(timeUs), length);
}

int64_t PositionSlider::timeAtX(int x) const
{
    int start = 0, length = 0;
    grooveSpan(start, length);
    return int64_t(QStyle::sliderValueFromPosition(minimum(), maximum(), x - start, length)) * kUsPerMs;
}

void PositionSlider::mousePressEvent(QMouseEvent* event)
{
    // A click on the groove jumps there (not a page at a time), and the
    // thumb, now under the pointer, follows a drag from there on.
    if (event->button() == Qt::LeftButton && maximum() > minimum()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (!handle.contains(event->position().toPoint())) {
            const int64_t timeUs = timeAtX(event->position().toPoint().x());
            setSliderPosition(msOf(timeUs));
            emit seekRequested(timeUs);
        }
    }
    QSlider::mousePressEvent(event);
}

void PositionSlider::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    if (maximum() <= minimum() || (!m_cutStartUs && !m_cutEndUs)) return;
    // The part kept lies between the marks: a band under the groove, and
    // each mark a line with a flag pointing into the part kept.
    const int left = m_cutStartUs ? xOfTime(*m_cutStartUs) : xOfTime(0);
    const int right = m_cutEndUs ? xOfTime(*m_cutEndUs) : xOfTime(int64_t(maximum()) * kUsPerMs);
    const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
    QPainter painter(this);
    QColor band = ink;
    band.setAlpha(90);
    painter.fillRect(QRect(QPoint(left, height() - 4), QPoint(right, height() - 1)), band);
    painter.setPen(QPen(ink, 2));
    painter.setBrush(ink);
    const int flag = 4;
    if (m_cutStartUs) {
        painter.drawLine(left, 0, left, height() - 1);
        const QPoint triangle[] = {{left, 0}, {left + flag, flag / 2}, {left, flag}};
        painter.drawPolygon(triangle, 3);
    }
    if (m_cutEndUs) {
        painter.drawLine(right, 0, right, height() - 1);
        const QPoint triangle[] = {{right, 0}, {right - flag, flag / 2}, {right, flag}};
        painter.drawPolygon(triangle, 3);
    }
}
