// What a run tells while it goes and when it ends: the progress bar's own
// text (file N of M, speed, time left) with the same in full as its tooltip,
// a desktop notification for a user who is in another window when the run
// ends, and File > "Open Output Folder". The status-bar panels and the rows'
// cells stay with the queue (app/ConvertCommands.cpp).
#include "app/MainWindow.h"

#include "app/DialogLayer.h"
#include "app/RunNotifier.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>

#include <algorithm>

namespace {

struct RunTally {
    int converted = 0;
    int failed = 0;
    int skipped = 0;
};

// Checked rows only: an unchecked row was never part of the run.
RunTally tallyRows(const FileListView* list)
{
    RunTally tally;
    for (int row = 0; row < list->rowCount(); ++row) {
        if (!list->isChecked(row)) continue;
        const QString status = list->cell(row, cellProgress);
        if (status == QLatin1String("Done")) ++tally.converted;
        else if (status == convert::statusText(convert::RowOutcome::Skipped)) ++tally.skipped;
        else if (status.startsWith(QLatin1String("Fail")) || status == QLatin1String("Error")) ++tally.failed;
    }
    return tally;
}

int64_t steadyClockUs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.nsecsElapsed() / 1000;
}

}  // namespace

void TForm1::setUpRunProgress()
{
    m_runNotifier = new RunNotifier(this);
    connect(m_runNotifier, &RunNotifier::openFolderRequested, this,
            [this](const QString& folder) { m_context.opener->open(folder); });
    // after the queue's own handler, which has set the bar's value by then
    connect(FFVCL, &TFFEncoder::OnProgress, this, &TForm1::onRunProgress);

    OpenOutputFolder1 = new QAction(QStringLiteral("Open Output Folder"), this);
    // File: "Add Files", separator, "Convert", "Open Output Folder", separator, "Exit"
    const QList<QAction*> fileItems = MenuFile->actions();
    const qsizetype convertAt = fileItems.indexOf(Convert1);
    MenuFile->insertAction(fileItems.value(convertAt + 1), OpenOutputFolder1);
    connect(OpenOutputFolder1, &QAction::triggered, this, [this] { OpenOutputFolder1Click(); });
}

void TForm1::runProgressStarted()
{
    m_runEstimate = convert::RunEstimate();
    m_runInProgress = true;
}

void TForm1::onRunProgress(QObject*, const TProgressInfo& info)
{
    if (!m_runInProgress || !Queue.acceptsProgress(info.TaskIndex)) return;
    const int current = ListviewItem;
    if (current < 0 || current >= ListView1->rowCount()) return;

    // Rows before the current one count when the run dealt with them (they
    // carry a status); rows after it when they are checked now, as the run
    // will read them when their turn comes.
    convert::RunNotice notice;
    int dealtWith = 0;
    for (int row = 0; row < current; ++row)
        if (!ListView1->cell(row, cellProgress).isEmpty()) ++dealtWith;
    int toCome = 0;
    for (int row = current + 1; row < ListView1->rowCount(); ++row) {
        if (!ListView1->isChecked(row)) continue;
        ++toCome;
        notice.laterFilesUs += std::max<int64_t>(0, convert::durationUsFromCellText(ListView1->cell(row, cellDuration)));
    }
    notice.fileNumber = dealtWith + 1;
    notice.fileCount = dealtWith + 1 + toCome;
    notice.positionUs = info.CurrentDuration;
    notice.fileDurationUs = info.TotalDuration > 0 ? info.TotalDuration
                                                   : convert::durationUsFromCellText(ListView1->cell(current, cellDuration));
    m_runEstimate.notice(notice, m_runClockUsForTesting ? m_runClockUsForTesting() : steadyClockUs());

    const convert::RunSnapshot snapshot = m_runEstimate.snapshot();
    // the bar's format takes %p, %v and %m as placeholders; the text has none
    ProgressBar1->setFormat(convert::progressBarText(snapshot));
    ProgressBar1->setToolTip(convert::progressToolTip(snapshot));
    ProgressBar1->setTextVisible(true);
}

void TForm1::runFinished(bool stopped)
{
    if (!m_runInProgress) return;
    m_runInProgress = false;
    ProgressBar1->setTextVisible(false);
    ProgressBar1->resetFormat();
    ProgressBar1->setToolTip(QString());

    // A user who watches the window sees the end for themselves. A window
    // never shown (the batch mode) tells nobody.
    if (!isVisible() || isActiveWindow()) return;
    const RunTally tally = tallyRows(ListView1);
    const QString summary =
        stopped ? QStringLiteral("Clipvale: stopped, %1 converted").arg(tally.converted)
                : QStringLiteral("Clipvale: %1 converted, %2 failed").arg(tally.converted).arg(tally.failed) +
                      (tally.skipped ? QStringLiteral(", %1 skipped").arg(tally.skipped) : QString());
    m_runNotifier->notify(summary, EditOutputFolder->text().trimmed());
}

void TForm1::OpenOutputFolder1Click()
{
    const QString folder = EditOutputFolder->text().trimmed();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        dialogs().information(QStringLiteral("Please select an output folder!"));
        return;
    }
    m_context.opener->open(folder);
}
