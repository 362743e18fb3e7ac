// What a run tells while it goes and when it ends: the progress bar's own
// text (file N of M, speed, time left; several rows at once: the whole
// run) with the same in full as its tooltip,
// a desktop notification for a user who is in another window when the run
// ends, and File > "Open Output Folder". The status-bar panels and the rows'
// cells stay with the queue (app/ConvertCommands.cpp).
#include "app/MainWindow.h"

#include "app/DialogLayer.h"
#include "app/RunNotifier.h"
#include "convert/StatusRules.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>

#include <algorithm>

namespace {

// The active window is the main window or one of its dialogs and boxes.
bool userIsInWindow(const QWidget* mainWindow)
{
    for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (w == mainWindow) return true;
    return false;
}

}  // namespace

void TForm1::setUpRunProgress()
{
    m_runNotifier = new RunNotifier(this);
    connect(m_runNotifier, &RunNotifier::openFolderRequested, this,
            [this](const QString& folder) { openOnDesktop(Target::Folder, folder); });

    OpenOutputFolder1 = new QAction(QStringLiteral("Open Output Folder"), this);
    // File: "Add Files", separator, "Convert", "Open Output Folder", separator, "Exit"
    const QList<QAction*> fileItems = MenuFile->actions();
    const qsizetype convertAt = fileItems.indexOf(Convert1);
    MenuFile->insertAction(fileItems.value(convertAt + 1), OpenOutputFolder1);
    connect(OpenOutputFolder1, &QAction::triggered, this, [this] { OpenOutputFolder1Click(); });
}

void TForm1::runProgressStarted()
{
    m_runInProgress = true;
    setStatusPanelText(0, convert::runStatusPanelText(true));
}

void TForm1::onRunProgress()
{
    if (!m_runInProgress) return;
    const convert::RunSnapshot snapshot = run().snapshot();
    // the bar's format takes %p, %v and %m as placeholders; the text has none
    ProgressBar1->setFormat(convert::progressBarText(snapshot));
    ProgressBar1->setToolTip(convert::progressToolTip(snapshot));
    ProgressBar1->setTextVisible(true);
}

void TForm1::runFinished(bool stopped)
{
    if (!m_runInProgress) return;
    m_runInProgress = false;
    setStatusPanelText(0, convert::runStatusPanelText(false));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->resetFormat();
    ProgressBar1->setToolTip(QString());

    // A user who watches the window, or one of its dialogs, sees the end for
    // themselves; one who stopped the run was in the window to do so, even if
    // the stop question has the keyboard by now. A window never shown (the
    // batch mode) tells nobody.
    if (!isVisible() || stopped || userIsInWindow(this)) return;
    const convert::RunTally tally = run().tally();
    const QString summary =
        QStringLiteral("Clipvale: %1 converted, %2 failed").arg(tally.succeeded).arg(tally.failed());
    m_runNotifier->notify(summary, EditOutputFolder->text().trimmed());
}

void TForm1::OpenOutputFolder1Click()
{
    const QString folder = EditOutputFolder->text().trimmed();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        dialogs().information(QStringLiteral("Please select an output folder!"));
        return;
    }
    openOnDesktop(Target::Folder, folder);
}
