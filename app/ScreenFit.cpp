// The main window on a screen too small for it (a small laptop, a large
// scale factor): wholly on the screen and usable, its fixed content scrolled
// inside the largest window that fits. Where it fits, nothing changes.
#include "app/MainWindow.h"
#include "app/WindowFit.h"

#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>

#include <algorithm>

namespace {

// Before the first show the window system has not told the frame yet: a
// title bar and a border as the style draws them stand in for it.
QMargins estimatedFrame(const QWidget* window)
{
    const int border = std::max(window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth), 1);
    const int title = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight), 24);
    return QMargins(border, title + border, border, border);
}

}  // namespace

void TForm1::fitToScreen()
{
    QScreen* screen = this->screen();
    if (!screen) return;
    const QWindow* handle = windowHandle();
    const QMargins frame = handle && isVisible() ? handle->frameMargins() : estimatedFrame(this);
    const QRect available = screen->availableGeometry();
    const WindowFit fit = fitWindow(m_fullClientSize, available.size(), frame);
    if (fit.fits && !m_fitScroll) return;
    if (!m_fitScroll) {
        QWidget* content = takeCentralWidget();
        m_fitScroll = new QScrollArea(this);
        m_fitScroll->setObjectName(QStringLiteral("ScrolledContent"));
        m_fitScroll->setFrameShape(QFrame::NoFrame);
        m_fitScroll->setWidget(content);
        setCentralWidget(m_fitScroll);
    }
    // the status bar's panels give way rather than hold the window wider than the screen
    for (QLabel* panel : StatusPanels) panel->setMinimumWidth(0);
    // room for the scroll bars inside the window, the whole window on the screen
    setMinimumSize(QSize(1, 1));
    setMaximumSize(m_fullClientSize);
    resize(fit.clientSize);
    move(available.topLeft());  // a window's position is its frame's
}
