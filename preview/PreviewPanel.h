// The black preview surface the player paints its pictures into.
#pragma once

#include "engine/EngineApi.h"

#include <QImage>
#include <QMutex>
#include <QWidget>

class PreviewPanel : public QWidget, public clipvale::engine::FrameSink {
    Q_OBJECT
public:
    explicit PreviewPanel(QWidget* parent = nullptr);

    // FrameSink, called on the player's thread; neither throws
    void presentFrame(const uint8_t* pixels, int width, int height, int strideBytes) override;
    void clearFrame() override;

    // the picture currently shown (null when black); GUI thread
    QImage currentFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showFrame(const uint8_t* pixels, int width, int height, int strideBytes);

    mutable QMutex m_mutex;
    QImage m_frame;
};
