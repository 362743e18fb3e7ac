#include "preview/PreviewPanel.h"

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent) {}
void PreviewPanel::presentFrame(const uint8_t*, int, int, int) {}
void PreviewPanel::clearFrame() {}
QImage PreviewPanel::currentFrame() const { return {}; }
void PreviewPanel::paintEvent(QPaintEvent*) {}
