// The conversion run as the window carries it out: the start checks, the
// queue timer's ticks, one row's job and the engine's notices. What happens
// next is decided by the queue's state machine, what a job holds by the job
// builder; this file collects the choices and hands over.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "convert/ConvertRules.h"
#include "convert/JobOptions.h"
#include "convert/OutputNaming.h"
#include "convert/SourceFacts.h"
#include "engine/FFComponents.h"
#include "engine/module/FailureReason.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kQueueTickMs = 50;

convert::ListChoice choiceOf(const QComboBox* list)
{
    return {list->currentText(), list->currentIndex()};
}

// What adding the row's file learned, while the path still names that file
// unchanged; spares the job a second open and probe.
bool keptSourceFacts(const FileListView& list, int row, const QByteArray& sourcePath, convert::ProbedSource& source)
{
    const QVariant kept = list.rowData(row);
    if (kept.metaType() != QMetaType::fromType<convert::SourceFacts>()) return false;
    const auto facts = kept.value<convert::SourceFacts>();
    if (!convert::factsStillHold(facts, sourcePath)) return false;
    source = facts.source;
    return true;
}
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
    // the folder's own name: blanks at either end are part of it
    if (pathKind(nativePath(folder)) != PathKind::Folder) {
        dialogs().information(QStringLiteral("The output folder \"") + folder +
                              QStringLiteral("\"\n\rdoes not exist or has been deleted!\n\r"
                                             "Please choose a new output folder."));
        ButtonBrowseForFolderClick();
        return;
    }

    Queue.begin();
    TimerConvertAgain->setInterval(kQueueTickMs);
    TimerConvertAgain->start();
    LockCommands();
    try {
        FFVCL->ClearTasks();
    } catch (const std::exception&) {
        // the job builder reports a row it cannot set up
    }
    RowOutputPaths = QStringList();
    for (int row = 0; row < rowCount; ++row) RowOutputPaths << QString();
    RowOutputFiles = QList<QByteArray>(rowCount);
    // No row may write over a source of the list, whichever row it belongs to.
    RunProtectedNames = convert::RunNames();
    for (int row = 0; row < rowCount; ++row) RunProtectedNames.protectSource(ListView1->sourcePath(row));
    ConvertNextItem();
}

void TForm1::Convert1Click()
{
    ButtonConvertClick();
}

void TForm1::TimerConvertAgainTimer()
{
    switch (Queue.tick(AddFileInProgress, FFVCL->IsWorking())) {
    case convert::ConversionQueue::Tick::Wait:
        return;
    case convert::ConversionQueue::Tick::Complete:
        TimerConvertAgain->stop();
        runFinished(false);  // before the box, which waits for the user
        dialogs().information(QStringLiteral("All Conversions Completed"));
        ProgressBar1->setValue(0);
        UnlockCommands();
        return;
    case convert::ConversionQueue::Tick::NextRow:
        try {
            FFVCL->ClearTasks();
        } catch (const std::exception&) {
        }
        ConvertAgain();
        return;
    }
}

void TForm1::ConvertAgain()
{
    ConvertNextItem();
}

convert::JobChoices TForm1::collectJobChoices(int row) const
{
    convert::JobChoices choices;
    choices.outputEntry = ComboOutputFormat->currentText();
    choices.outputFormat = CurrentOutputFormat;
    if (row >= 0 && row < ListView1->rowCount()) choices.rowOutput = ListView1->cell(row, cellOutput);
    choices.videoCodec = choiceOf(ComboVideoCodec);
    choices.videoSize = choiceOf(ComboVideoSize);
    choices.videoBitrate = choiceOf(ComboVideoBitrate);
    choices.videoFramerate = choiceOf(ComboVideoFramerate);
    choices.audioCodec = choiceOf(ComboAudioCodec);
    choices.audioBitrate = choiceOf(ComboAudioBitrate);
    choices.audioChannels = choiceOf(ComboAudioChannels);
    choices.samplingRate = choiceOf(ComboSamplingRate);
    choices.videoQuality = choiceOf(ComboBoxVideoQuality);
    choices.audioQuality = choiceOf(ComboBoxAudioQuality);
    choices.aspectRatio = choiceOf(ComboAspectRatio);
    choices.letterBox = choiceOf(ComboLetterBox);
    choices.simpleView = UseSimpleView1->isChecked();
    choices.volumeLevel = JobParameters.VolumeLevel;
    choices.overwrite = Form4 && Form4->CheckBoxOverWrite && Form4->CheckBoxOverWrite->isChecked();
    choices.outputFolder = EditOutputFolder->text();
    choices.loudness = Form4 ? Form4->loudness() : 0;
    return choices;
}

void TForm1::ConvertNextItem()
{
    // Ends a row that will not be converted so the queue moves on after two ticks.
    auto endRow = [this](const QString& status, const QString& reason = QString()) {
        if (!status.isNull()) endRowWithReason(ListviewItem, status, reason);
        ProgressBar1->setValue(0);
        Queue.rowNotStarted();
        TimerConvertAgain->start();
    };

    ProgressBar1->setValue(0);
    TimerConvertAgain->stop();
    CurrentOutputPath.clear();
    CurrentOutputFile.clear();

    const auto step = Queue.advance(ListView1->rowCount(), [this](int row) { return ListView1->isChecked(row); });
    if (step != convert::ConversionQueue::Step::Convert) {
        TimerConvertAgain->start();
        return;
    }
    const int row = ListviewItem;

    FFVCL->RegisterNativeFilters();

    const convert::JobChoices choices = collectJobChoices(row);
    // the row's own bytes: a caption is only what is shown
    const QByteArray sourcePath = ListView1->sourcePath(row);
    RunProtectedNames.protectSource(sourcePath);
    const QByteArray outputPath = RunProtectedNames.outputPathFor(
        sourcePath, nativePath(choices.outputFolder), nativePath(convert::outputExtensionFor(choices.outputFormat)),
        choices.overwrite);

    int taskIndex = -1;
    try {
        FFVCL->ClearTasks();
        TInputOptions input;
        TFFEncoder::InitInputOptions(input);
        input.FileName = sourcePath.toStdString();
        taskIndex = FFVCL->AddTask(sourcePath, input);
    } catch (const std::exception&) {
        taskIndex = -1;
    }
    if (taskIndex < 0) {
        endRow(convert::statusText(convert::RowOutcome::Fail), convert::sourceRefusalReason(sourcePath));
        return;
    }

    if (!FFDecoder->LoadAVLib(context().programFolder)) {
        // the queue stands still until the user stops it
        dialogs().information(QStringLiteral("Some files are missing. Please re-install this software"));
        return;
    }
    convert::ProbedSource source;
    if (keptSourceFacts(*ListView1, row, sourcePath, source)) {
        // adding the file probed it
    } else if (FFDecoder->LoadFile(sourcePath, QString())) {
        TVideoStreamInfo video;
        FFDecoder->ReadVideoStreamInfo(FFDecoder->FirstVideoStreamIndex(), video);
        source.probed = true;
        source.width = video.Width;
        source.height = video.Height;
        source.hasAudio = FFDecoder->FirstAudioStreamIndex() != -1;
    }

    convert::JobBuild job;
    try {
        job = convert::buildJobOptions(choices, source);
    } catch (const std::exception&) {
        job.error = convert::JobError::BadListText;
    }
    switch (job.error) {
    case convert::JobError::None:
        break;
    case convert::JobError::NoAudio:
        endRow(convert::statusText(convert::RowOutcome::NoAudio),
               QString::fromLatin1(clipvale::engine::reason::kNoAudioStream));
        return;
    case convert::JobError::BadListText:
        // never start the engine with a half-built job
        FFVCL->RemoveTask(taskIndex);
        endRow(convert::statusText(convert::RowOutcome::Fail),
               QStringLiteral("A setting in the lists is not a number this program can use"));
        return;
    }
    JobParameters.Options = *job.options;
    // Without "Overwrite" the engine's final move never replaces a file that
    // appeared at the name meanwhile; it takes the next counter name.
    JobParameters.Options.NoReplace = !choices.overwrite;

    if (!FFVCL->SetOutputFile(taskIndex, outputPath, JobParameters.Options)) {
        FFVCL->RemoveTask(taskIndex);
        endRow(convert::statusText(convert::RowOutcome::Fail),
               QString::fromLatin1(clipvale::engine::reason::kCannotEncode));
        return;
    }

    Queue.rowStarting(taskIndex);
    TimerConvertAgain->start();
    CurrentOutputPath = displayPath(outputPath);
    CurrentOutputFile = outputPath;
    try {
        FFVCL->Start(1);
    } catch (const std::exception&) {
        FFVCL->Stop(true);
        endRow(QString());
    }
    Queue.rowHandedOver();
}

void TForm1::FFVCLProgress(QObject* sender, const TProgressInfo& info)
{
    Q_UNUSED(sender);
    // only the running file's notices count
    if (!Queue.acceptsProgress(info.TaskIndex)) return;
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
        // the end of a file the queue no longer waits for is ignored
        convert::RowOutcome outcome;
        if (!Queue.taskEnded(info.TaskIndex, info.Exception, outcome)) return;
        const int row = ListviewItem;
        if (row >= 0 && row < ListView1->rowCount()) {
            ListView1->setCell(row, cellProgress, convert::statusText(outcome));
            if (outcome == convert::RowOutcome::Fail)
                ListView1->setCellToolTip(row, cellProgress, convert::failureReasonOrDefault(info.ExceptionMsg));
            else if (outcome == convert::RowOutcome::Done && !info.Note.empty())
                ListView1->setCellToolTip(row, cellProgress, QString::fromStdString(info.Note));
            // The status word follows the user's stop; the path follows what the
            // engine did: a file moved onto its name just before a stop still counts.
            if (info.Finished && !info.Exception) {
                // the engine says which name it wrote (a counter name when the
                // planned one was taken meanwhile)
                const QByteArray written =
                    info.OutputFileName.empty() ? CurrentOutputFile : QByteArray::fromStdString(info.OutputFileName);
                // rows may have been dropped onto the list since the run began
                while (RowOutputPaths.size() <= row) RowOutputPaths << QString();
                while (RowOutputFiles.size() <= row) RowOutputFiles << QByteArray();
                RowOutputPaths[row] = displayPath(written);
                RowOutputFiles[row] = written;
                RunProtectedNames.protectOutput(written);
            }
        }
        return;
    }
    // The closing notice. While a file of this run still converts, it can only
    // be a late one of an earlier job and must not end the running file.
    if (!Queue.closingNotice()) return;
    if (NoMoreFilesToConvert) ProgressBar1->setValue(0);
}

void TForm1::ButtonStopConvertClick()
{
    const bool converting = ConversionRunning;
    if (converting) {
        FFVCL->Pause();
        const int answer = dialogs().messageBox({QStringLiteral("Stop all conversions?"), QStringLiteral("Confirmation"),
                                                 MsgIcon::Question, mbYes | mbNo, mbYes});
        if (answer != mbYes) {
            FFVCL->Resume();
            return;
        }
    }
    Queue.stopRequested(converting);
    TimerConvertAgain->stop();
    FFVCL->Stop(true);
    ProgressBar1->setValue(0);
    UnlockCommands();
    Queue.stopped();
}

void TForm1::ButtonStopSmallClick()
{
    ButtonStopConvertClick();
}

void TForm1::endRowWithReason(int row, const QString& status, const QString& reason)
{
    ListView1->setCell(row, cellProgress, status);
    ListView1->setCellToolTip(row, cellProgress, reason);
}

void TForm1::StopForExit()
{
    TimerConvertAgain->stop();
    // waits for the worker: its job removes the temporary file as it ends
    FFVCL->Stop(true);
}

void TForm1::SessionEnding()
{
    if (!ConversionRunning && !FFVCL->IsWorking()) return;
    Queue.stopRequested(ConversionRunning);
    TimerConvertAgain->stop();
    FFVCL->Stop(true);
    ProgressBar1->setValue(0);
    UnlockCommands();
    Queue.stopped();
}
