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

namespace {
// Interval of the queue timer, set anew at each start in ButtonConvertClick; each timeout ends up
// in Run.tick().
constexpr int kQueueTickMs = 50;
}  // namespace

// What the run reads of the window: the list's rows, the choices, the
// components and the queue timer.
class TForm1::RunLink final : public convert::RunRows, public convert::RunEngine, public convert::RunTicker {
public:
    explicit RunLink(TForm1* form) : m_form(form) {}

    int rowCount() const override { return m_form->ListView1->rowCount(); }
    bool isChecked(int row) const override { return m_form->ListView1->isChecked(row); }
    QByteArray sourcePath(int row) const override { return m_form->ListView1->sourcePath(row); }
    std::optional<convert::SourceFacts> keptFacts(int row) const override
    {
        // The row's data may be empty or hold another type. Without the type check, value() would
        // hand back default-made facts that look like real ones.
        const QVariant kept = m_form->ListView1->rowData(row);
        if (kept.metaType() != QMetaType::fromType<convert::SourceFacts>()) return std::nullopt;
        return kept.value<convert::SourceFacts>();
    }
    convert::JobChoices choicesFor(int row) const override { return m_form->collectJobChoices(row); }
    bool addInProgress() const override { return m_form->AddFileInProgress; }

    TFFEncoder* encoder(int slot) override
    {
        // Slot 0 borrows the form's own encoder. Any other slot gets a new one at each call, since
        // nothing is remembered here, so the caller has to keep what it receives.
        if (slot == 0) return m_form->FFVCL;
        // rows beside the first get components of their own
        auto* encoder = new TFFEncoder(m_form);
        encoder->LoadAVLib(m_form->context().programFolder);
        if (m_form->m_encoderCreatedForTesting) m_form->m_encoderCreatedForTesting(encoder);
        return encoder;
    }
    bool loadProber() override { return m_form->FFDecoder->LoadAVLib(m_form->context().programFolder); }
    bool probe(const QByteArray& path, convert::ProbedSource& source) override
    {
        TFFDecoder* decoder = m_form->FFDecoder;
        // A file that does not load leaves source untouched. This decoder also serves mediaFacts
        // and readsToItsEnd, so the three must not overlap.
        if (!decoder->LoadFile(path, QString())) return false;
        TVideoStreamInfo video;
        decoder->ReadVideoStreamInfo(decoder->FirstVideoStreamIndex(), video);
        source.probed = true;
        source.width = video.Width;
        source.height = video.Height;
        source.hasAudio = decoder->FirstAudioStreamIndex() != -1;
        source.frameRate = video.FrameRate;
        TFileStreamInfo file;
        // Without file information the probe still succeeds, and durationUs keeps the value the
        // caller put there.
        if (decoder->GetFileStreamInfo(file)) source.durationUs = file.Duration;
        return true;
    }
    convert::MediaFacts mediaFacts(const QByteArray& path) override
    {
        return convert::readMediaFacts(*m_form->FFDecoder, path);
    }
    bool readsToItsEnd(const QByteArray& path, const convert::ExpectedStreams& streams,
                       int64_t sourceDurationUs) override
    {
        return convert::isWholeToItsEnd(*m_form->FFDecoder, path, streams, sourceDurationUs);
    }

    // Starts with whatever interval the timer has, which is why ButtonConvertClick sets it before
    // the run begins.
    void startTicking() override { m_form->TimerConvertAgain->start(); }
    void stopTicking() override { m_form->TimerConvertAgain->stop(); }
    bool ticking() const override { return m_form->TimerConvertAgain->isActive(); }

private:
    TForm1* m_form;
};

// To be called once: a second call would lose the first link and connect every signal twice, so
// each message box would show twice. One object answers all three interfaces, and the form's
// destructor deletes it.
void TForm1::setUpRun()
{
    m_runLink = new RunLink(this);
    Run.setRows(m_runLink);
    Run.setEngine(m_runLink);
    Run.setTicker(m_runLink);
    connect(&Run, &convert::ConversionRun::rowTurnBegan, this, [this](int) { ProgressBar1->setValue(0); });
    connect(&Run, &convert::ConversionRun::rowStarted, this, [this](int) { JobParameters.Options = Run.lastJobOptions(); });
    connect(&Run, &convert::ConversionRun::rowProgress, this, &TForm1::showRowProgress);
    connect(&Run, &convert::ConversionRun::rowEnded, this, &TForm1::showRowEnded);
    connect(&Run, &convert::ConversionRun::runEnded, this, &TForm1::runCompleted);
    connect(&Run, &convert::ConversionRun::halted, this,
            [this](const QString& message) { dialogs().information(message); });
}

void TForm1::ButtonConvertClick()
{
    if (AddFileInProgress) return;

    const int rowCount = ListView1->rowCount();
    // Done before the start checks, so a refused start has cleared these cells too.
    for (int row = 0; row < rowCount; ++row) {
        ListView1->setCell(row, cellProgress, QString());
        ListView1->setCell(row, cellFrames, QString());
    }
    if (const std::optional<convert::StartRefusal> refusal = convert::checkBeforeRun(rowCount, outputFolderPath())) {
        dialogs().information(refusal->message);
        // Choosing a folder here does not start the run; the user has to give the command again.
        if (refusal->asksForFolder) ButtonBrowseForFolderClick();
        return;
    }

    TimerConvertAgain->setInterval(kQueueTickMs);
    // An override of 0 or more wins, then the options form, then 0. With 3 set in the form, an
    // override of -1 gives 3 and an override of 0 gives 0.
    Run.setFilesAtOnce(m_filesAtOnceOverride >= 0 ? m_filesAtOnceOverride : Form4 ? Form4->filesAtOnce() : 0);
    Run.setSplit(Form4 ? Form4->splitChoice() : convert::SplitChoice::Auto);
    Run.begin();
    // Locked before the first row is started: should the run end inside ConvertNextItem,
    // runCompleted unlocks after this. The other way round, the commands would stay locked with
    // nothing running.
    LockCommands();
    Run.ConvertNextItem();
}

void TForm1::Convert1Click()
{
    ButtonConvertClick();
}

void TForm1::TimerConvertAgainTimer()
{
    Run.tick();
}

void TForm1::runCompleted()
{
    // This must also come before UnlockCommands, whose own runFinished(true) reports a stopped run
    // when no completion went ahead of it.
    runFinished(false);  // before the box, which waits for the user
    const QString line = convert::notConvertedLine(Run.tally());
    QString text = QStringLiteral("All Conversions Completed");
    if (!line.isEmpty()) text += u'\n' + line;
    // a countdown to suspend or power off is the only box, and says this too
    if (!startEndOfRunAction(text)) dialogs().information(text);
    ProgressBar1->setValue(0);
    // Reached only once the box is answered, so the list's commands stay locked while it is open.
    UnlockCommands();
}

void TForm1::ConvertAgain()
{
    ConvertNextItem();
}

convert::JobChoices TForm1::collectJobChoices(int row) const
{
    // Read at every row's turn and for every row when a run begins: the
    // lists' picks only, not their items.
    const ListState& lists = m_controller->lists();
    convert::JobChoices choices = convert::listChoicesOf(lists.outputEntry, [&lists](ListId id) {
        const ListModel& list = lists[id];
        return convert::ListChoice{list.currentText(), list.index};
    });
    choices.outputFormat = CurrentOutputFormat;
    // A row outside the list is allowed: it gets the window's general choices, with no output of
    // its own and no base folder set here.
    choices.rowOutput.clear();
    if (row >= 0 && row < ListView1->rowCount()) choices.rowOutput = ListView1->cell(row, cellOutput);
    choices.simpleView = UseSimpleView1->isChecked();
    choices.volumeLevel = JobParameters.VolumeLevel;
    // The options form may not exist; overwriting is then off and loudness is 0.
    choices.overwrite = Form4 && Form4->CheckBoxOverWrite && Form4->CheckBoxOverWrite->isChecked();
    choices.outputFolder = EditOutputFolder->text();
    choices.loudness = Form4 ? Form4->loudness() : 0;
    choices.outputFolderPath = outputFolderPath();
    // ---- runs that can be repeated ----
    if (Form4) {
        choices.skipConverted = Form4->skipConverted();
        choices.keepFolders = Form4->CheckBoxKeepFolders->isChecked();
        choices.keepDates = Form4->CheckBoxKeepDates->isChecked();
    }
    if (row >= 0 && row < ListView1->rowCount()) choices.baseFolder = ListView1->baseFolder(row);
    return choices;
}

QByteArray TForm1::outputFolderPath() const
{
    const QString shown = EditOutputFolder->text();
    // The kept bytes count only while the box still shows their text, because a name that is not
    // UTF-8 may not survive the way through text and back. Once the user types another folder, the
    // texts differ and the typed one is used.
    if (!m_outputFolderBytes.isEmpty() && shown == displayPath(m_outputFolderBytes)) return m_outputFolderBytes;
    return nativePath(shown);
}

void TForm1::setOutputFolderPath(const QByteArray& folder)
{
    // Bytes first: anything that reacts to the text change and asks for outputFolderPath then
    // finds a matching pair.
    m_outputFolderBytes = folder;
    EditOutputFolder->setText(displayPath(folder));
}

void TForm1::ConvertNextItem()
{
    Run.ConvertNextItem();
}

QStringList TForm1::RowOutputPaths() const
{
    QStringList paths;
    for (const convert::RowResult& result : Run.results()) paths << displayPath(result.writtenPath);
    return paths;
}

QList<QByteArray> TForm1::RowOutputFiles() const
{
    QList<QByteArray> files;
    // Nothing is filtered out, so an entry's position is its result's position, the same as in
    // RowOutputPaths. These are the bytes to reach the file with; the other list is for showing.
    for (const convert::RowResult& result : Run.results()) files << result.writtenPath;
    return files;
}

void TForm1::showRowProgress(int row)
{
    if (row < 0 || row >= ListView1->rowCount()) return;
    const convert::RowResult result = Run.result(row);
    ListView1->scrollIntoView(row);
    // an unknown total shows no percentage and leaves the bar alone
    if (result.percent >= 0) ListView1->setCell(row, cellProgress, QString::number(result.percent) + u'%');
    setStatusPanelText(1, QStringLiteral("File Size : ") +
                              QString::number(convert::megabytesHalfEven(Run.bytesBeingWritten())) +
                              QStringLiteral(" MBytes"));
    ListView1->setCell(row, cellFrames, result.frames == -1 ? QStringLiteral(" ") : QString::number(result.frames));
    // With several rows converting, the bar follows the whole run, while each cell keeps its own
    // row's figure. A row at 80 in a run at 45 shows 80% in its cell and 45 on the bar. A negative
    // figure leaves the bar where it was.
    if (Run.rowsConverting() > 1) {
        const int percent = Run.runPercent();
        if (percent >= 0) ProgressBar1->setValue(percent);
    } else if (result.percent >= 0) {
        ProgressBar1->setValue(result.percent);
    }
    onRunProgress();
}

void TForm1::showRowEnded(int row)
{
    if (row < 0 || row >= ListView1->rowCount()) return;
    const convert::RowResult result = Run.result(row);
    ListView1->setCell(row, cellProgress, convert::statusText(result.outcome));
    // why it did not convert, or what a converted row did other than asked
    ListView1->setCellToolTip(row, cellProgress, result.reason.isEmpty() ? result.note : result.reason);
    // Between rows the bar is left alone; rowTurnBegan sets it back when the next turn comes.
    if (Run.rowsConverting() == 0 && Run.queue.state.NoMoreFilesToConvert) ProgressBar1->setValue(0);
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
    // Read once, before the question, so that stop() is told the state the user was asked about.
    // When nothing is converting, no question is asked.
    const bool converting = Run.converting();
    if (converting) {
        Run.pauseAll();
        const int answer = dialogs().messageBox({QStringLiteral("Stop all conversions?"), QStringLiteral("Confirmation"),
                                                 MsgIcon::Question, mbYes | mbNo, mbYes});
        // Closing the Qt box without a button returns mbNo, as it offers no Cancel, so the run
        // resumes. The console layer returns the default, mbYes, and the run stops.
        if (answer != mbYes) {
            Run.resumeAll();
            return;
        }
    }
    Run.stop(converting);
    ProgressBar1->setValue(0);
    UnlockCommands();
}

void TForm1::ButtonStopSmallClick()
{
    ButtonStopConvertClick();
}

// Changes the cells only; the run's own result for the row stays as it is, and a later
// showRowEnded would write over both texts.
void TForm1::endRowWithReason(int row, const QString& status, const QString& reason)
{
    ListView1->setCell(row, cellProgress, status);
    ListView1->setCellToolTip(row, cellProgress, reason);
}

void TForm1::StopForExit()
{
    Run.stopForExit();
    // a component no run has used yet may still be busy
    FFVCL->Stop(true);
}

// Stops without the question ButtonStopConvertClick asks. When neither the run, a row nor the
// form's own encoder is busy, the window is left untouched.
void TForm1::SessionEnding()
{
    if (!Run.converting() && !Run.anyRowConverting() && !FFVCL->IsWorking()) return;
    Run.stop(Run.converting());
    ProgressBar1->setValue(0);
    UnlockCommands();
}

// here, where the run's link to the window is a complete type
TForm1::~TForm1()
{
    // Run still holds the three pointers given in setUpRun, so nothing may make it tick or read
    // rows after this.
    delete m_runLink;
}
