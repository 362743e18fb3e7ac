/*
 * Drives conversions in two ways: RunDriver feeds a ConversionRun plain rows, scripted engines and
 * a clock set by hand, while the window helpers press the real form's controls and wait for the
 * outcome. Engine notices reach the run through Qt's event queue, so the helpers deliver posted
 * events before a test reads results. A RunDriver test adds its rows, starts the run, then
 * alternates ticks with progress or finish calls on a place that has already been given an
 * encoder.
 */
#include "tests/convert/ConvertTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace converttest {

std::unique_ptr<testsupport::TestApp> realApp()
{
    auto app = testsupport::TestApp::create();
    EXPECT_FALSE(app->form->terminateRequested());
    app->show();
    return app;
}

// Adding goes on after AddChosenSourceFiles returns, hence the wait: a run started earlier could
// find rows still missing.
void addFiles(testsupport::TestApp& app, const QStringList& files)
{
    QList<QByteArray> paths;
    for (const QString& file : files) paths << QFile::encodeName(file);
    app.form->AddChosenSourceFiles(paths);
    testsupport::waitFor([&] { return !app.form->controller().addInProgress(); });
}


// The driver plays all three roles the run needs. The clock reads `nowUs` at each call, so a test
// moves time simply by assigning to it.
RunDriver::RunDriver(convert::JobChoices runChoices) : choices(std::move(runChoices))
{
    run.setRows(this);
    run.setEngine(this);
    run.setTicker(this);
    run.setClockForTesting([this] { return nowUs; });
}

// `m_encoders` is declared last and so destroyed first, while `run` still exists. Cutting the
// connections beforehand keeps signals of dying encoders from reaching it.
RunDriver::~RunDriver()
{
    // the run lets go of the components before they go
    for (auto& encoder : m_encoders) QObject::disconnect(encoder.get(), nullptr, &run, nullptr);
}

// Facts are stored with the row because probe() fails in this driver. A picture source counts as
// 320x240, a sound-only one has -1 for both sides; a test wanting another size changes the row's
// facts before starting the run.
void RunDriver::addRow(const QByteArray& path, bool hasVideo, int64_t durationUs, bool checked)
{
    convert::SourceFacts facts;
    facts.identity = convert::fileIdentityOf(path);
    facts.source = {true, hasVideo ? 320 : -1, hasVideo ? 240 : -1, true, {}, kNoTimeValue};
    facts.durationUs = durationUs;
    rows.push_back({path, checked, facts});
}

// The slot number is ignored: a place's index in `engines` is the order of the calls. `script` is
// copied into the log here, so later changes to it do not reach this engine; to alter a refusal in
// mid-run, change the engine's own log.
TFFEncoder* RunDriver::encoder(int)
{
    auto log = std::make_shared<FakeEngineLog>(script);
    engines.push_back(log);
    m_encoders.push_back(std::make_unique<TFFEncoder>());
    m_encoders.back()->setTranscoderForTesting(std::make_unique<FakeTranscoder>(log));
    return m_encoders.back().get();
}

// Notices already waiting are delivered first, so the first tick sees them. The loop ends early
// when the run stops its ticker, which makes a generous count harmless.
void RunDriver::ticks(int count)
{
    deliverPosted();
    for (int i = 0; i < count && m_ticking; ++i) {
        run.tick();
        deliverPosted();
    }
}

// The notice carries the index of the task running now, so the run takes it for the row in that
// place. The numbers can be read from the run as soon as this returns.
void RunDriver::progress(int slot, int64_t positionUs, int64_t totalUs, int64_t bytes, int64_t frame)
{
    FakeEngineLog& log = *engines[size_t(slot)];
    TProgressInfo info;
    info.TaskIndex = log.runningTask;
    info.CurrentDuration = positionUs;
    info.TotalDuration = totalUs;
    info.CurrentSize = bytes;
    info.FrameNumber = frame;
    log.listener->onProgress(info);
    deliverPosted();
}

void RunDriver::finish(int slot, bool exception)
{
    finishRunningTask(*engines[size_t(slot)], exception);
    deliverPosted();
}

int RunDriver::working() const
{
    int count = 0;
    for (const auto& log : engines) count += log->working ? 1 : 0;
    return count;
}

// Empty for a row that has not ended, which covers untouched and converting rows as well as one
// the engine would not start.
QString RunDriver::status(int row) const
{
    const convert::RowResult result = run.result(row);
    return result.ended() ? convert::statusText(result.outcome) : QString();
}

namespace {
// Each pair names a list of JobChoices by pointer to member and the choice to put there. Lists not
// named keep their default value, as the video lists do for MP3.
convert::JobChoices entryChoices(const QString& entry, const QString& format, const QString& folder,
                                 std::initializer_list<std::pair<convert::ListChoice convert::JobChoices::*, convert::ListChoice>> lists)
{
    convert::JobChoices c;
    c.outputEntry = entry;
    c.outputFormat = format;
    c.rowOutput = format;
    c.outputFolder = folder;
    for (const auto& [member, choice] : lists) c.*member = choice;
    return c;
}
}  // namespace

convert::JobChoices mp3Choices(const QString& outputFolder)
{
    using C = convert::JobChoices;
    return entryChoices("MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3", outputFolder,
                        {{&C::audioCodec, {"mp3", 0}},
                         {&C::audioBitrate, {"128 Kbps", 7}},
                         {&C::audioChannels, {"Stereo", 0}},
                         {&C::samplingRate, {"48000 Hz", 5}},
                         {&C::aspectRatio, {"Original", 0}},
                         {&C::letterBox, {"None", 0}}});
}

convert::JobChoices mp4Choices(const QString& outputFolder)
{
    using C = convert::JobChoices;
    return entryChoices("MP4 - MPEG4 Video (*.mp4)", "MP4", outputFolder,
                        {{&C::videoCodec, {"MPEG4", 0}},
                         {&C::videoSize, {"Original Video Size", 0}},
                         {&C::videoBitrate, {"6000 Kbps", 16}},
                         {&C::videoFramerate, {"Auto", 0}},
                         {&C::audioCodec, {"mpeg4aac", 0}},
                         {&C::audioBitrate, {"128 Kbps", 7}},
                         {&C::audioChannels, {"Stereo", 0}},
                         {&C::samplingRate, {"44100 Hz", 4}},
                         {&C::aspectRatio, {"Original", 0}},
                         {&C::letterBox, {"None", 0}}});
}

// Handling an event may post another; the second call gives those a turn too.
void deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Made once per test process and then reused, so tests must not modify it; copyOf gives a private
// copy.
QString shortClip()
{
    static QString path;
    if (path.isEmpty()) {
        path = testsupport::scratchDir() + "/short-av.mp4";
        // The sine source is mono, hence "-ac 2" for stereo. The pixel format is forced because
        // the test picture is RGB, which x264 would otherwise keep at full chroma.
        testsupport::makeMedia(path, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                      "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                      "yuv420p", "-c:a", "aac", "-shortest"});
    }
    return path;
}

QString copyOf(const QString& source, const QString& targetPath)
{
    // QFile::copy does not overwrite, so a file left from an earlier run would stay in place.
    QFile::remove(targetPath);
    QFile::copy(source, targetPath);
    return targetPath;
}

bool pickIndex(QComboBox* list, int index)
{
    if (index < 0 || index >= list->count()) return false;
    list->setCurrentIndex(index);
    // Qt emits activated() only for a user's action, not for setCurrentIndex, so handlers tied to
    // it would not run without this line.
    emit list->activated(index);
    return true;
}

bool pickText(QComboBox* list, const QString& text)
{
    // A missing text gives index -1, which pickIndex turns into false.
    return pickIndex(list, list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

bool chooseEntry(TForm1* form, const QString& entryText)
{
    return pickText(form->ComboOutputFormat, entryText);
}

bool runEnded(TForm1* form)
{
    // Between two rows nothing may be converting while the timer still waits to start the next, so
    // all three conditions are needed.
    return !form->run().converting() && !form->TimerConvertAgain->isActive() && !form->FFVCL->IsWorking();
}

// Calls the timer's handler directly, so the gaps between rows take no real time.
void driveTicks(TForm1* form, int ticks)
{
    QCoreApplication::processEvents();
    for (int i = 0; i < ticks && form->TimerConvertAgain->isActive(); ++i) {
        form->TimerConvertAgainTimer();
        QCoreApplication::processEvents();
    }
}

// Returns false when the run is still going at the timeout.
bool runToEnd(testsupport::TestApp& app, int timeoutMs)
{
    app.form->ButtonConvert->click();
    const bool ended = testsupport::waitFor([&] { return runEnded(app.form); }, timeoutMs);
    // The engine says it is idle only after its closing notices are posted:
    // delivering what is posted now delivers them all.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return ended;
}

QStringList shownTexts(const testsupport::TestApp& app)
{
    QStringList texts;
    for (const ShownMessage& message : app.dialogs.shownMessages) texts << message.text;
    return texts;
}

double frameRateOf(const QJsonObject& stream)
{
    // ffprobe writes rates as fractions: "30000/1001" gives about 29.97, while "0/0" or a text
    // without a slash gives 0, meaning unknown.
    auto rate = [](const QString& text) {
        const QStringList parts = text.split('/');
        if (parts.size() != 2 || parts[1].toDouble() == 0) return 0.0;
        return parts[0].toDouble() / parts[1].toDouble();
    };
    const double real = rate(stream.value("r_frame_rate").toString());
    const double average = rate(stream.value("avg_frame_rate").toString());
    // containers without a rate field make ffprobe guess r_frame_rate from the time base
    if (average > 0 && (real <= 0 || real > 120)) return average;
    // With 90000/1 as real and 25/1 as average rate, the condition above has already returned 25.
    // An average of 0 leaves the real rate as the answer, however high.
    return real;
}

}  // namespace converttest
