// The conversion run as the window shows it: the start checks, the queue
// timer, the stop question, and the cells, bar and status bar that display
// what the run (convert/ConversionRun) reports. The run decides and keeps
// every row's result; this file only reads them.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/WindowLists.h"
#include "app/OptionsDialog.h"
#include "convert/ConversionRun.h"
#include "convert/ConvertRules.h"
#include "convert/RerunRules.h"
#include "convert/SourceFacts.h"
#include "engine/FFComponents.h"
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

void TForm1::setUpRun()
{
    convert::ConversionRun& run = m_controller->run();
    connect(&run, &convert::ConversionRun::rowTurnBegan, this, [this](int) { ProgressBar1->setValue(0); });
    connect(&run, &convert::ConversionRun::rowStarted, this,
            [this](int) { JobParameters.Options = m_controller->run().lastJobOptions(); });
    connect(&run, &convert::ConversionRun::rowProgress, this, &TForm1::showRowProgress);
    connect(&run, &convert::ConversionRun::rowEnded, this, &TForm1::showRowEnded);
    connect(m_controller, &convert::ConvertController::runCompleted, this, &TForm1::runCompleted);
    connect(m_controller, &convert::ConvertController::halted, this,
            [this](const QString& message) { dialogs().information(message); });
    connect(m_controller, &convert::ConvertController::runningChanged, this, [this](bool running) {
        if (running) LockCommands();
    });
}

convert::RunSettings TForm1::runSettings() const
{
    // what the window has no control for (the batch mode's targets) stays as it is
    convert::RunSettings settings = m_controller->settings();
    settings.outputFolder = outputFolderPath();
    if (!Form4) return settings;
    const bool overwrite = Form4->CheckBoxOverWrite && Form4->CheckBoxOverWrite->isChecked();
    settings.ifExists = overwrite                  ? convert::IfExists::Overwrite
                        : Form4->skipConverted()   ? convert::IfExists::Skip
                                                   : convert::IfExists::Rename;
    settings.keepFolders = Form4->CheckBoxKeepFolders->isChecked();
    settings.keepDates = Form4->CheckBoxKeepDates->isChecked();
    settings.loudness = Form4->loudness();
    // how a run divides the machine is settled when it starts
    if (!m_controller->run().converting()) {
        settings.filesAtOnce = Form4->filesAtOnce();
        settings.split = Form4->splitChoice();
    }
    return settings;
}

void TForm1::takeRunSettings()
{
    m_controller->setSettings(runSettings());
}

void TForm1::ButtonConvertClick()
{
    if (m_controller->addInProgress()) return;
    takeRunSettings();
    if (const std::optional<convert::StartRefusal> refusal = m_controller->start()) {
        dialogs().information(refusal->message);
        if (refusal->asksForFolder) ButtonBrowseForFolderClick();
    }
}

void TForm1::Convert1Click()
{
    ButtonConvertClick();
}

void TForm1::TimerConvertAgainTimer()
{
    m_controller->run().tick();
}

void TForm1::runCompleted(const QString& text)
{
    runFinished(false);  // before the box, which waits for the user
    // a countdown to suspend or power off is the only box, and says this too
    if (!startEndOfRunAction(text)) dialogs().information(text);
    ProgressBar1->setValue(0);
    UnlockCommands();
}

void TForm1::ConvertAgain()
{
    ConvertNextItem();
}

convert::JobChoices TForm1::collectJobChoices(int row)
{
    takeRunSettings();
    return m_controller->choicesFor(row);
}

QByteArray TForm1::outputFolderPath() const
{
    const QString shown = EditOutputFolder->text();
    if (!m_outputFolderBytes.isEmpty() && shown == displayPath(m_outputFolderBytes)) return m_outputFolderBytes;
    return nativePath(shown);
}

void TForm1::setOutputFolderPath(const QByteArray& folder)
{
    m_outputFolderBytes = folder;
    EditOutputFolder->setText(displayPath(folder));
}

void TForm1::ConvertNextItem()
{
    m_controller->run().ConvertNextItem();
}

QStringList TForm1::RowOutputPaths() const
{
    QStringList paths;
    for (const convert::RowResult& result : m_controller->run().results()) paths << displayPath(result.writtenPath);
    return paths;
}

QList<QByteArray> TForm1::RowOutputFiles() const
{
    QList<QByteArray> files;
    for (const convert::RowResult& result : m_controller->run().results()) files << result.writtenPath;
    return files;
}

void TForm1::showRowProgress(int row)
{
    if (row < 0 || row >= ListView1->rowCount()) return;
    const convert::ConversionRun& run = m_controller->run();
    const convert::RowResult result = run.result(row);
    ListView1->scrollIntoView(row);
    // the controller has shown the row's cells; an unknown total leaves the bar alone
    setStatusPanelText(1, QStringLiteral("File Size : ") +
                              QString::number(convert::megabytesHalfEven(run.bytesBeingWritten())) +
                              QStringLiteral(" MBytes"));
    if (run.rowsConverting() > 1) {
        const int percent = run.runPercent();
        if (percent >= 0) ProgressBar1->setValue(percent);
    } else if (result.percent >= 0) {
        ProgressBar1->setValue(result.percent);
    }
    onRunProgress();
}

void TForm1::showRowEnded(int row)
{
    // the controller has shown the row's status and why
    const convert::ConversionRun& run = m_controller->run();
    if (run.rowsConverting() == 0 && run.queue.state.NoMoreFilesToConvert) ProgressBar1->setValue(0);
}

void TForm1::FFVCLProgress(QObject* sender, const TProgressInfo& info)
{
    // the run takes the components' notices itself; kept for callers of the old name
    Q_UNUSED(sender);
    Q_UNUSED(info);
}

void TForm1::FFVCLTerminate(QObject* sender, const TTerminateInfo& info)
{
    Q_UNUSED(sender);
    Q_UNUSED(info);
}

void TForm1::ButtonStopConvertClick()
{
    convert::ConversionRun& run = m_controller->run();
    const bool converting = run.converting();
    if (converting) {
        run.pauseAll();
        const int answer = dialogs().messageBox({QStringLiteral("Stop all conversions?"), QStringLiteral("Confirmation"),
                                                 MsgIcon::Question, mbYes | mbNo, mbYes});
        if (answer != mbYes) {
            run.resumeAll();
            return;
        }
    }
    m_controller->stop(converting);
    ProgressBar1->setValue(0);
    UnlockCommands();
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
    m_controller->stopForExit();
}

void TForm1::SessionEnding()
{
    const convert::ConversionRun& run = m_controller->run();
    if (!run.converting() && !run.anyRowConverting() && !FFVCL->IsWorking()) return;
    m_controller->stop(run.converting());
    ProgressBar1->setValue(0);
    UnlockCommands();
}

TForm1::~TForm1() = default;
