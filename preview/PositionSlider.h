// The preview's position: a slider over the opened file's length that
// follows the picture shown, seeks where it is clicked or dragged to, and
// draws the cut marks of the row in the preview.
#pragma once

#include <QSlider>
#include <QString>

#include <cstdint>
#include <optional>

// "hh:mm:ss.mmm": the Duration cell's hours, minutes and seconds, with the
// milliseconds that tell one picture from the next. Nothing (kNoTimeValue)
// and times before the start read as zero.
QString previewTimeText(int64_t timeUs);

// Counts in milliseconds. GUI thread only.
class PositionSlider : public QSlider {
    Q_OBJECT
public:
    explicit PositionSlider(QWidget* parent = nullptr);

    // The opened file's length; kNoTimeValue or none: nothing to seek in.
    void setDurationUs(int64_t durationUs);
    // Follows the picture shown, unless the user holds the thumb.
    void setShownTimeUs(int64_t timeUs);

    void setCutMarks(std::optional<int64_t> startUs, std::optional<int64_t> endUs);
    std::optional<int64_t> cutStartUs() const { return m_cutStartUs; }
    std::optional<int64_t> cutEndUs() const { return m_cutEndUs; }

    // Where a time lies on the groove, in the slider's own coordinates, and
    // the time a point of the groove stands for.
    int xOfTime(int64_t timeUs) const;
    int64_t timeAtX(int x) const;

signals:
    // a click, a drag or a key moved the thumb
    void seekRequested(int64_t timeUs);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // the groove's first point and its length, for the thumb's centre
    void grooveSpan(int& start, int& length) const;

    std::optional<int64_t> m_cutStartUs;
    std::optional<int64_t> m_cutEndUs;
};
