// Helpers of the conversion tests: a scripted transcoder for the queue's
// timing rules, fixtures and ffprobe readings.
#pragma once

#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "convert/ConversionRun.h"
#include "engine/EngineApi.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace converttest {

// What the scripted transcoder was asked to do; owned by the test.
struct FakeEngineLog {
    clipvale::engine::TranscodeListener* listener = nullptr;
    std::vector<std::string> sources;
    std::vector<std::string> outputNames;
    std::vector<TOutputOptions> outputs;
    int starts = 0;
    int stops = 0;
    int pauses = 0;
    int resumes = 0;
    int removed = 0;
    bool paused = false;
    bool working = false;
    int runningTask = -1;
    // scripting
    bool refuseOutput = false;
    bool refuseStart = false;
    bool refuseSource = false;
};

// Records every call; notices are sent by the test through send*().
class FakeTranscoder : public clipvale::engine::Transcoder {
public:
    explicit FakeTranscoder(std::shared_ptr<FakeEngineLog> log) : m_log(std::move(log)) {}
    void setListener(clipvale::engine::TranscodeListener* listener) override { m_log->listener = listener; }
    bool clearTasks() override
    {
        if (m_log->working) return false;
        m_tasks = 0;
        return true;
    }
    int addTask(const std::string& fileName, const TInputOptions&, TFailure& error) override
    {
        if (m_log->refuseSource) {
            error = {clipvale::engine::FailureKind::Other, "refused source"};
            return -1;
        }
        m_log->sources.push_back(fileName);
        return m_tasks++;
    }
    bool setOutputFile(int, const std::string& fileName, const TOutputOptions& options, TFailure& error) override
    {
        m_log->outputNames.push_back(fileName);
        m_log->outputs.push_back(options);
        if (m_log->refuseOutput) error = {clipvale::engine::FailureKind::Other, "refused output"};
        return !m_log->refuseOutput;
    }
    bool removeTask(int) override
    {
        ++m_log->removed;
        --m_tasks;
        return true;
    }
    int taskCount() const override { return m_tasks; }
    bool start(int) override
    {
        if (m_log->refuseStart || m_tasks <= 0) return false;
        ++m_log->starts;
        m_log->working = true;
        m_log->runningTask = m_tasks - 1;
        return true;
    }
    void pause() override
    {
        ++m_log->pauses;
        m_log->paused = true;
    }
    void resume() override
    {
        ++m_log->resumes;
        m_log->paused = false;
    }
    void stop(bool) override
    {
        ++m_log->stops;
        if (!m_log->working) return;
        m_log->working = false;
        m_log->paused = false;
        TTerminateInfo task;
        task.TaskIndex = m_log->runningTask;
        m_log->listener->onTerminate(task);
        TTerminateInfo closing;
        m_log->listener->onTerminate(closing);
    }
    bool isWorking() const override { return m_log->working; }

private:
    std::shared_ptr<FakeEngineLog> m_log;
    int m_tasks = 0;
};

// The window's first transcoding component scripted; its runs go one row at
// a time, so that one log sees every row (several at once: RunDriver).
inline std::shared_ptr<FakeEngineLog> installFakeEngine(TForm1* form)
{
    auto log = std::make_shared<FakeEngineLog>();
    form->FFVCL->setTranscoderForTesting(std::make_unique<FakeTranscoder>(log));
    if (form->Form4) form->Form4->setFilesAtOnce(1);
    return log;
}

// The running task ends as the engine would end it: its notice, then the closing one.
inline void finishRunningTask(FakeEngineLog& log, bool exception = false)
{
    log.working = false;
    TTerminateInfo task;
    task.TaskIndex = log.runningTask;
    task.Finished = !exception;
    task.Exception = exception;
    log.listener->onTerminate(task);
    log.listener->onTerminate(TTerminateInfo{});
}

// A run's surroundings as plain values, so that a ConversionRun runs with no
// window: rows, the choices of the moment, one scripted transcoder per place
// and ticks the test gives.
class RunDriver : public convert::RunRows, public convert::RunEngine, public convert::RunTicker {
public:
    struct Row {
        QByteArray path;
        bool checked = true;
        std::optional<convert::SourceFacts> facts;
    };
    // `choices` for every row; rows of a sound-only or a picture source
    explicit RunDriver(convert::JobChoices choices);
    ~RunDriver() override;

    convert::ConversionRun run;
    std::vector<Row> rows;
    convert::JobChoices choices;
    bool adding = false;
    int64_t nowUs = 0;
    // one log per place, in the order the run asked for them
    std::vector<std::shared_ptr<FakeEngineLog>> engines;
    // what a place's engine refuses from the start
    FakeEngineLog script;

    // a row whose kept facts say what the source holds (and its length)
    void addRow(const QByteArray& path, bool hasVideo, int64_t durationUs, bool checked = true);

    int rowCount() const override { return int(rows.size()); }
    bool isChecked(int row) const override { return rows[size_t(row)].checked; }
    QByteArray sourcePath(int row) const override { return rows[size_t(row)].path; }
    std::optional<convert::SourceFacts> keptFacts(int row) const override { return rows[size_t(row)].facts; }
    convert::JobChoices choicesFor(int) const override { return choices; }
    bool addInProgress() const override { return adding; }
    TFFEncoder* encoder(int slot) override;
    bool loadProber() override { return true; }
    bool probe(const QByteArray&, convert::ProbedSource&) override { return false; }
    void startTicking() override { m_ticking = true; }
    void stopTicking() override { m_ticking = false; }
    bool ticking() const override { return m_ticking; }

    // Delivers what the components posted, then gives up to `ticks` ticks
    // while the run wants them.
    void ticks(int ticks = 6);
    // The engine of place `slot` sends a notice / ends its task.
    void progress(int slot, int64_t positionUs, int64_t totalUs, int64_t bytes = 0, int64_t frame = -1);
    void finish(int slot, bool exception = false);
    // places whose engine works now
    int working() const;
    QString status(int row) const;

private:
    bool m_ticking = false;
    std::vector<std::unique_ptr<TFFEncoder>> m_encoders;
};

// The choices the MP3 entry and the MP4 entry start with.
convert::JobChoices mp3Choices(const QString& outputFolder);
convert::JobChoices mp4Choices(const QString& outputFolder);
// Delivers the components' posted notices.
void deliverPosted();

// The window with the real engine, shown.
std::unique_ptr<testsupport::TestApp> realApp();
// Adds the files in the order given, as FILE arguments come (the open
// dialog's choice comes in name order), and waits until they are in.
void addFiles(testsupport::TestApp& app, const QStringList& files);

// 1 s, 320x240, 25 fps, H.264 + AAC stereo 44100 Hz.
QString shortClip();
// Copy of a fixture under a new path (for naming cases).
QString copyOf(const QString& source, const QString& targetPath);

// A user's pick in a list: selection, then the activation signal.
bool pickText(QComboBox* list, const QString& text);
bool pickIndex(QComboBox* list, int index);
// Chooses an output entry as a user would.
bool chooseEntry(TForm1* form, const QString& entryText);

// Starts the run with the button and waits until it has ended (completion
// message closed, stopped or halted).
bool runToEnd(testsupport::TestApp& app, int timeoutMs = 60000);
bool runEnded(TForm1* form);
// What the queue does over that many ticks of its timer, without waiting for
// them: pending notices are delivered, then the timer's handler runs for as
// long as the timer stays active.
void driveTicks(TForm1* form, int ticks = 6);

// Messages shown so far, texts only.
QStringList shownTexts(const testsupport::TestApp& app);

// ffprobe readings
double frameRateOf(const QJsonObject& stream);

}  // namespace converttest
