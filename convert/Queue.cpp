// The conversion run: start checks, the step between rows, the engine's
// notices and stopping.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "convert/ConvertRules.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kQueueTickMs = 50;
constexpr int kIdleTicksBeforeNextRow = 2;
}  // namespace

void TForm1::ButtonConvertClick()
{
    if (AddFileInProgress) return;

    const int rowCount = ListView1->rowCount();
    for (int row = 0; row < rowCount; ++row) {
        ListView1->setCell(row, cellProgress, QString());
        ListView1->setCell(row, cellFrames, QString());
    }
    if (rowCount == 0) {
        dialogs().information(QStringLiteral("Please Add Files To Convert!"));
        return;
    }
    const QString folder = EditOutputFolder->text();
    if (folder.isEmpty()) {
        dialogs().information(QStringLiteral("Please select an output folder!"));
        ButtonBrowseForFolderClick();
        return;
    }
    if (!QFileInfo(folder.trimmed()).isDir()) {
        dialogs().information(QStringLiteral("The output folder \"") + folder +
                              QStringLiteral("\"\n\rdoes not exist or has been deleted!\n\r"
                                             "Please choose a new output folder."));
        ButtonBrowseForFolderClick();
        return;
    }

    ConversionRunning = true;
    TimerConvertAgain->setInterval(kQueueTickMs);
    TimerConvertAgain->start();
    StoppedByUser = false;
    KountAgain = 0;
    LockCommands();
    try {
        FFVCL->ClearTasks();
    } catch (const std::exception&) {
        // the job builder reports a row it cannot set up
    }
    RowOutputPaths = QStringList();
    for (int row = 0; row < rowCount; ++row) RowOutputPaths << QString();
    ListviewItem = -1;
    ConvertNextItem();
}

void TForm1::Convert1Click()
{
    ButtonConvertClick();
}

void TForm1::TimerConvertAgainTimer()
{
    // Files dropped between two rows are probed with the same decoder the
    // job builder uses; the next row waits until they are in.
    if (ConversionRunning || AddFileInProgress) return;
    if (NoMoreFilesToConvert) {
        TimerConvertAgain->stop();
        dialogs().information(QStringLiteral("All Conversions Completed"));
        ProgressBar1->setValue(0);
        UnlockCommands();
        ConversionRunning = false;
        return;
    }
    if (++KountAgain < kIdleTicksBeforeNextRow) return;
    // An engine still winding down its last file is given another tick: the
    // next job may only be built on an idle engine.
    if (FFVCL->IsWorking()) {
        KountAgain = kIdleTicksBeforeNextRow - 1;
        return;
    }
    KountAgain = 0;
    ConversionRunning = true;
    try {
        FFVCL->ClearTasks();
    } catch (const std::exception&) {
    }
    ConvertAgain();
}

void TForm1::ConvertAgain()
{
    ConvertNextItem();
}

void TForm1::FFVCLProgress(QObject* sender, const TProgressInfo& info)
{
    Q_UNUSED(sender);
    // only the running file's notices count
    if (CurrentTaskIndex < 0 || (info.TaskIndex >= 0 && info.TaskIndex != CurrentTaskIndex)) return;
    const int row = ListviewItem;
    if (row < 0 || row >= ListView1->rowCount()) return;

    ListView1->scrollIntoView(row);
    const int64_t percent = convert::progressPercent(info.CurrentDuration, info.TotalDuration);
    // an unknown total shows no percentage and leaves the bar alone
    const bool totalKnown = info.TotalDuration > 0;
    if (totalKnown) ListView1->setCell(row, cellProgress, QString::number(std::clamp<int64_t>(percent, 0, 100)) + u'%');
    setStatusPanelText(1, QStringLiteral("File Size : ") +
                              QString::number(convert::megabytesHalfEven(info.CurrentSize)) +
                              QStringLiteral(" MBytes"));
    ListView1->setCell(row, cellFrames,
                       info.FrameNumber == -1 ? QStringLiteral(" ") : QString::number(info.FrameNumber));
    if (totalKnown) ProgressBar1->setValue(int(std::clamp<int64_t>(percent, 0, 100)));
}

void TForm1::FFVCLTerminate(QObject* sender, const TTerminateInfo& info)
{
    Q_UNUSED(sender);
    if (info.TaskIndex >= 0) {
        // the end of a file the queue no longer waits for
        if (CurrentTaskIndex < 0 || info.TaskIndex != CurrentTaskIndex) return;
        ConversionRunning = false;
        const int row = ListviewItem;
        QString status;
        if (info.Exception) status = QStringLiteral("Fail");
        else if (StoppedByUser) status = QStringLiteral("Abort");
        else status = QStringLiteral("Done");
        if (row >= 0 && row < ListView1->rowCount()) {
            ListView1->setCell(row, cellProgress, status);
            // The status word follows the user's stop; the path follows what the
            // engine did: a file moved onto its name just before a stop still counts.
            if (info.Finished && !info.Exception) {
                // rows may have been dropped onto the list since the run began
                while (RowOutputPaths.size() <= row) RowOutputPaths << QString();
                RowOutputPaths[row] = CurrentOutputPath;
            }
        }
        CurrentTaskIndex = -1;
        return;
    }
    // The closing notice. While a file of this run still converts, it can only
    // be a late one of an earlier job and must not end the running file.
    if (CurrentTaskIndex >= 0) return;
    ConversionRunning = false;
    if (NoMoreFilesToConvert) ProgressBar1->setValue(0);
}

void TForm1::ButtonStopConvertClick()
{
    if (ConversionRunning) {
        FFVCL->Pause();
        const int answer = dialogs().messageBox({QStringLiteral("Stop all conversions?"), QStringLiteral("Confirmation"),
                                                 MsgIcon::Question, mbYes | mbNo, mbYes});
        if (answer != mbYes) {
            FFVCL->Resume();
            return;
        }
        StoppedByUser = true;
    }
    NoMoreFilesToConvert = true;
    TimerConvertAgain->stop();
    FFVCL->Stop(true);
    ProgressBar1->setValue(0);
    UnlockCommands();
    ConversionRunning = false;
}

void TForm1::ButtonStopSmallClick()
{
    ButtonStopConvertClick();
}
