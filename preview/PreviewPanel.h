// The black preview surface the player paints its pictures into, with the
// time of the picture it shows; the position slider and the time beside it
// follow that picture, and the cut marks are taken at it.
#pragma once

#include "engine/EngineApi.h"

#include <QImage>
#include <QMutex>
#include <QWidget>

#include <cstdint>
#include <optional>

class PositionSlider;
class QLabel;

class PreviewPanel : public QWidget, public clipvale::engine::FrameSink {
    Q_OBJECT
public:
    explicit PreviewPanel(QWidget* parent = nullptr);

    // FrameSink, called on the player's thread; neither throws
    void presentFrame(const uint8_t* pixels, int width, int height, int strideBytes, int64_t timeUs) override;
    void clearFrame() override;

    // ---- GUI thread ----
    // the picture currently shown (null when black)
    QImage currentFrame() const;
    // its time from the source's start, kNoTimeValue when black
    int64_t shownTimeUs() const { return m_shownUs; }

    // The slider and the label that follow the picture shown; the slider's
    // seeks come out of seekRequested.
    void attachPosition(PositionSlider* slider, QLabel* timeLabel);
    // the opened file's length, kNoTimeValue when none is open or it does not say
    void setDurationUs(int64_t durationUs);
    // the cut of the row in the preview, drawn on the slider
    void setCutMarks(std::optional<int64_t> startUs, std::optional<int64_t> endUs);

    // "Set Start", "Set End" and "Clear Cut": at the picture shown; nothing
    // while none is.
    void markCutStart();
    void markCutEnd();
    void clearCut();

signals:
    void shownTimeChanged(int64_t timeUs);
    void seekRequested(int64_t timeUs);
    void cutStartMarked(int64_t timeUs);
    void cutEndMarked(int64_t timeUs);
    void cutCleared();

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showFrame(const uint8_t* pixels, int width, int height, int strideBytes, int64_t timeUs);
    // on the GUI thread, after a picture or the black surface arrived
    void pictureChanged();

    mutable QMutex m_mutex;
    QImage m_frame;                        // guarded by m_mutex
    int64_t m_frameTimeUs = kNoTimeValue;  // guarded by m_mutex

    int64_t m_shownUs = kNoTimeValue;
    PositionSlider* m_slider = nullptr;
    QLabel* m_timeLabel = nullptr;
};
