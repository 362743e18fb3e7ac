// A row's cut as values: its points read from text, checked against the
// source, shown in the "Duration" cell, and carried into the row's job.
#include "convert/CutRange.h"
#include "filelist/AddFiles.h"
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"
#include "tests/convert/ConvertTestSupport.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace converttest;
using convert::CutPoint;
using convert::CutRange;

namespace {

// Times in this file are whole microseconds, so one second is a million.
constexpr int64_t kSec = 1'000'000;
constexpr TRational kPal{25, 1};
// Kept as an exact fraction, because 29.97 is only its rounded form and would shift picture times.
constexpr TRational kNtsc{30000, 1001};
// An empty rate stands for a source whose frame rate is not known: times can still be checked
// against it, picture numbers cannot.
constexpr TRational kUnknownRate{};

struct PointCase {
    const char* text;
    std::optional<CutPoint> point;  // none: refused
    const char* error;              // the start of the reason, when refused
};

TEST(CutPoints, ReadFromText)
{
    // The clock forms count from the right: "01:02:03.5" is 3600 + 120 + 3 = 3723 s and a half,
    // and "02:03" is two minutes and three seconds, 123 s. Blanks around the text and a capital
    // unit are accepted. A bare "12.5" is refused because it could be seconds or pictures, "1.5f"
    // because a picture number is whole, and "00:75:00" because its minutes exceed 59. The twenty
    // nines do not fit in 64 bits and must be refused, not wrapped.
    const PointCase cases[] = {
        {"12.5s", CutPoint::atTimeUs(12'500'000), ""},
        {" 300f ", CutPoint::atFrame(300), ""},
        {"0s", CutPoint::atTimeUs(0), ""},
        {"0.0000015s", CutPoint::atTimeUs(2), ""},  // to the nearest microsecond
        {"7S", CutPoint::atTimeUs(7 * kSec), ""},
        {"01:02:03.5", CutPoint::atTimeUs((3723 * kSec) + 500'000), ""},
        {"02:03", CutPoint::atTimeUs(123 * kSec), ""},
        {"", std::nullopt, "The cut point is empty"},
        {"-5s", std::nullopt, "The cut point \"-5s\" lies before the source's start"},
        {"12.5", std::nullopt, "The cut point \"12.5\" is neither a time"},
        {"1.5f", std::nullopt, "The cut point \"1.5f\" is neither a time"},
        {"12s5", std::nullopt, "The cut point \"12s5\" is neither a time"},
        {"00:75:00", std::nullopt, "The cut point \"00:75:00\" is no clock time"},
        {"99999999999999999999f", std::nullopt, "The cut point \"99999999999999999999f\" lies too far"},
    };
    for (const PointCase& c : cases) {
        const convert::ParsedCutPoint parsed = convert::parseCutPoint(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.point, c.point) << c.text;
        // Only the start of the reason is compared, so the rest of the sentence may change without
        // breaking the table.
        if (*c.error) {
            EXPECT_TRUE(parsed.error.startsWith(QString::fromUtf8(c.error))) << c.text << ": " << parsed.error.toStdString();
        }
        // Exactly one of the two is set: a point without a reason, or a reason without a point.
        EXPECT_EQ(parsed.error.isEmpty(), parsed.point.has_value()) << c.text << ": " << parsed.error.toStdString();
        // what is read is written back to the same point
        if (parsed.point) {
            // Passes the point through its text form, so a stored or shown cut reads back without
            // drift.
            EXPECT_EQ(convert::parseCutPoint(convert::cutPointText(*parsed.point)).point, parsed.point);
        }
    }
    // The round trip above would accept any spelling that reads back, so the exact texts are
    // pinned here: no trailing zeros, and a picture number stays a picture number instead of
    // becoming a time.
    EXPECT_EQ(convert::cutPointText(CutPoint::atTimeUs(12'500'000)), "12.5s");
    EXPECT_EQ(convert::cutPointText(CutPoint::atTimeUs(3 * kSec)), "3s");
    EXPECT_EQ(convert::cutPointText(CutPoint::atFrame(300)), "300f");
}

// The expected start and end matter only where the error is empty; the refused cases carry zeros
// there that are not compared.
struct CheckCase {
    const char* name;
    CutRange range;
    TRational rate;
    int64_t sourceUs;
    int64_t startUs;  // when it fits
    int64_t endUs;
    const char* error;  // "": fits
};

TEST(CutPoints, CheckedAgainstTheSource)
{
    const auto at = CutPoint::atTimeUs;
    const auto frame = CutPoint::atFrame;
    // Both ends are turned into microseconds before they are compared, so a picture number and a
    // time can be mixed. At 25 pictures a second, picture 50 is 2 s and picture 125 is 5 s; in
    // "empty", picture 50 meets an end given as 2 s, and in "end past the end", picture 300 falls
    // at 12 s of a 10 s source. An end exactly at the source's end is allowed. With the length
    // unknown there is nothing to compare with, so 20 s to 30 s passes. A missing start becomes 0,
    // while a missing end stays kNoTimeValue.
    const CheckCase cases[] = {
        {"times", {at(2 * kSec), at(5 * kSec)}, kUnknownRate, 10 * kSec, 2 * kSec, 5 * kSec, ""},
        {"pictures at 25", {frame(50), frame(125)}, kPal, 10 * kSec, 2 * kSec, 5 * kSec, ""},
        // picture 7 at 29.97 begins at 233566.67 us
        {"pictures at 29.97", {frame(7), std::nullopt}, kNtsc, 10 * kSec, 233'567, kNoTimeValue, ""},
        {"only an end", {std::nullopt, at(4 * kSec)}, kUnknownRate, 10 * kSec, 0, 4 * kSec, ""},
        {"end at the source's end", {std::nullopt, at(10 * kSec)}, kUnknownRate, 10 * kSec, 0, 10 * kSec, ""},
        {"length unknown", {at(20 * kSec), at(30 * kSec)}, kUnknownRate, kNoTimeValue, 20 * kSec, 30 * kSec, ""},
        {"reversed", {at(5 * kSec), at(2 * kSec)}, kPal, 10 * kSec, 0, 0,
         "The cut ends at 00:00:02.000, before it starts (00:00:05.000)"},
        {"empty", {frame(50), at(2 * kSec)}, kPal, 10 * kSec, 0, 0, "The cut ends where it starts (00:00:02.000)"},
        {"end past the end", {at(2 * kSec), frame(300)}, kPal, 10 * kSec, 0, 0,
         "The cut ends at 00:00:12.000, past the end of the source (00:00:10.000)"},
        {"start past the end", {at(11 * kSec), std::nullopt}, kPal, 10 * kSec, 0, 0,
         "The cut starts at 00:00:11.000, past the end of the source (00:00:10.000)"},
        {"picture without a rate", {frame(10), std::nullopt}, kUnknownRate, 10 * kSec, 0, 0,
         "A cut at a picture number needs the source's frame rate, which is not known"},
    };
    for (const CheckCase& c : cases) {
        const convert::CheckedCut checked = convert::checkCut(c.range, c.rate, c.sourceUs);
        EXPECT_EQ(checked.error.toStdString(), c.error) << c.name;
        // A refused cut holds no value, so the case ends here before the start and end are read
        // from it.
        if (*c.error) {
            EXPECT_FALSE(checked.cut) << c.name;
            continue;
        }
        ASSERT_TRUE(checked.cut) << c.name;
        EXPECT_EQ(checked.cut->startUs, c.startUs) << c.name;
        EXPECT_EQ(checked.cut->endUs, c.endUs) << c.name;
    }
}

TEST(CutPoints, DurationCellShowsTheCutsLength)
{
    // Without a cut the cell must match FormatDurationText, also for a length one microsecond
    // short of a minute, where rounding would show.
    const auto at = CutPoint::atTimeUs;
    // a row without a cut shows what it always showed
    for (const int64_t us : {int64_t(0), int64_t(59'999'999), 3 * 3600 * kSec + 61 * kSec})
        EXPECT_EQ(convert::cutDurationText({}, kPal, us), FormatDurationText(us));
    EXPECT_EQ(convert::cutDurationText({}, kPal, kNoTimeValue), "");
    // From 90 s to 150 s is 60 s.
    EXPECT_EQ(convert::cutDurationText({at(90 * kSec), at(150 * kSec)}, kPal, 3600 * kSec), "00:01:00");
    // An open end runs to the source's end: 3600 s less 3000 s leaves ten minutes.
    EXPECT_EQ(convert::cutDurationText({at(3000 * kSec), std::nullopt}, kPal, 3600 * kSec), "00:10:00");
    // Picture 3125 at 25 a second is 125 s, counted from the source's start because no start is
    // given.
    EXPECT_EQ(convert::cutDurationText({std::nullopt, CutPoint::atFrame(25 * 125)}, kPal, 3600 * kSec), "00:02:05");
    // An open end needs the source's length, so without it the cell stays empty rather than
    // showing a guess.
    EXPECT_EQ(convert::cutDurationText({at(10 * kSec), std::nullopt}, kPal, kNoTimeValue), "") << "length unknown";
    // The cell gives no reason for a cut that cannot be made; it is just empty, never a negative
    // length.
    EXPECT_EQ(convert::cutDurationText({at(10 * kSec), at(5 * kSec)}, kPal, 3600 * kSec), "") << "reversed";
}

// The job of a cut row carries the cut as the engine's start and length; a
// cut the source cannot give builds no job, with the reason.
TEST(CutJobs, TheRowsCutReachesTheEngine)
{
    convert::JobChoices choices = mp4Choices(testsupport::freshDir("cut-job"));
    const convert::ProbedSource source{
        .probed = true, .width = 320, .height = 240, .hasAudio = true, .frameRate = kPal, .durationUs = 10 * kSec};
    // Picture 38 at 25 a second begins at 1.52 s, so an end at 3.52 s leaves a length of exactly 2
    // s.
    choices.cut = {CutPoint::atFrame(38), CutPoint::atTimeUs(3'520'000)};
    const convert::JobBuild build = convert::buildJobOptions(choices, source);
    ASSERT_EQ(build.error, convert::JobError::None) << build.reason.toStdString();
    EXPECT_EQ(build.options->TimeStart, 1'520'000);
    EXPECT_EQ(build.options->TimeLength, 2 * kSec);
    // The length of the output follows the cut, not the 10 s of the source.
    EXPECT_EQ(convert::outputLengthUs(*build.options, source.durationUs), 2 * kSec);

    choices.cut = {std::nullopt, CutPoint::atTimeUs(4 * kSec)};
    const convert::JobBuild endOnly = convert::buildJobOptions(choices, source);
    ASSERT_TRUE(endOnly.options);
    // checkCut gives a start of 0 for an open start, but the job leaves the engine's start unset,
    // the same as for a row without a cut.
    EXPECT_EQ(endOnly.options->TimeStart, kNoTimeValue);
    EXPECT_EQ(endOnly.options->TimeLength, 4 * kSec);

    choices.cut = {CutPoint::atTimeUs(4 * kSec), std::nullopt};
    const convert::JobBuild startOnly = convert::buildJobOptions(choices, source);
    ASSERT_TRUE(startOnly.options);
    // With an open end the engine gets no length and goes on to the end of the source; the
    // expected output is then 10 s less 4 s.
    EXPECT_EQ(startOnly.options->TimeLength, kNoTimeValue);
    EXPECT_EQ(convert::outputLengthUs(*startOnly.options, source.durationUs), 6 * kSec);

    choices.cut = {CutPoint::atTimeUs(4 * kSec), CutPoint::atTimeUs(12 * kSec)};
    const convert::JobBuild tooLong = convert::buildJobOptions(choices, source);
    // The reason is the same sentence checkCut gives, and no options exist that could be started
    // by mistake.
    EXPECT_EQ(tooLong.error, convert::JobError::BadCut);
    EXPECT_FALSE(tooLong.options);
    EXPECT_EQ(tooLong.reason, "The cut ends at 00:00:12.000, past the end of the source (00:00:10.000)");

    EXPECT_EQ(convert::buildJobOptions(mp4Choices(testsupport::freshDir("uncut-job")), source).options->TimeStart,
              kNoTimeValue);
}

// In a run: a cut row is converted whole whatever the split choice (and its
// length is the cut's); a cut the source cannot give fails the row with its
// reason and starts nothing.
TEST(CutJobs, ARunConvertsCutRowsWholeAndFailsImpossibleCuts)
{
    const QString in = testsupport::freshDir("cut-run-in");
    const QString out = testsupport::freshDir("cut-run-out");
    // The file holds a single byte and is no media, so the lengths and rates this test relies on
    // are given to the rows by hand.
    auto sourceFile = [&](const QString& name) {
        QFile file(in + "/" + name);
        if (file.open(QIODevice::WriteOnly)) file.write("x");
        return QFile::encodeName(file.fileName());
    };
    convert::JobChoices choices = mp4Choices(out);
    // Both rows share this cut. Picture 250 at 25 a second is 10 s, so the cut lasts 290 s; it
    // fits the 600 s row and ends far past the 60 s one.
    choices.cut = {CutPoint::atFrame(250), CutPoint::atTimeUs(300 * kSec)};
    RunDriver d(choices);
    // Splitting is forced on, and 8 processors and 16 GiB are reported whatever the test machine
    // has, so an unsplit job can be put down to the cut.
    d.run.setSplit(convert::SplitChoice::Always);
    d.run.setCpusForTesting([] { return 8; });
    d.run.setMemoryForTesting([] { return int64_t(16) << 30; });
    d.addRow(sourceFile("long.mp4"), true, 600 * kSec);
    // The cut starts at a picture number, so without a rate the row would be refused for that
    // reason instead.
    d.rows[0].facts->source.frameRate = kPal;
    d.addRow(sourceFile("short.mp4"), true, 60 * kSec);
    d.rows[1].facts->source.frameRate = kPal;
    d.run.start();
    // These stop the test because the first engine and its first output are indexed below.
    ASSERT_EQ(d.engines.size(), 1u);
    ASSERT_EQ(d.engines[0]->outputs.size(), 1u);
    const TOutputOptions& job = d.engines[0]->outputs[0];
    EXPECT_EQ(job.TimeStart, 10 * kSec);
    EXPECT_EQ(job.TimeLength, 290 * kSec);
    // Below two rather than equal to one, since a job that is not split may also leave the count
    // at zero.
    EXPECT_LT(job.SplitPieces, 2);
    EXPECT_EQ(d.run.result(0).durationUs, 290 * kSec);
    // The second row is reached only once the first has ended and the run has ticked on.
    d.finish(0);
    d.ticks();
    EXPECT_EQ(d.status(1), "Fail");
    EXPECT_EQ(d.run.result(1).reason, "The cut ends at 00:05:00.000, past the end of the source (00:01:00.000)");
    EXPECT_EQ(d.engines[0]->outputs.size(), 1u) << "nothing asked of the engine for it";
}

// One row, through the real engine: what a run reads of its row, with the
// facts adding the file would have kept.
class RealRow final : public convert::RunRows, public convert::RunEngine, public convert::RunTicker {
public:
    RealRow(QByteArray path, convert::JobChoices choices, const convert::ProbedSource& source)
        : m_path(std::move(path)), m_choices(std::move(choices))
    {
        // The length is kept twice, in the facts and in the probed source, and both are set from
        // the same value so that they agree.
        m_facts.identity = convert::fileIdentityOf(m_path);
        m_facts.source = source;
        m_facts.durationUs = source.durationUs;
        m_encoder.LoadAVLib(clipvale::engine::programFolder());
    }
    int rowCount() const override { return 1; }
    bool isChecked(int) const override { return true; }
    QByteArray sourcePath(int) const override { return m_path; }
    // The facts are always at hand, so the run does not depend on probe(), which reports failure
    // and fills nothing in.
    std::optional<convert::SourceFacts> keptFacts(int) const override { return m_facts; }
    convert::JobChoices choicesFor(int) const override { return m_choices; }
    bool addInProgress() const override { return false; }
    // There is one row, so the index is ignored. The encoder stays owned by this object, which
    // must therefore outlive the run that uses it.
    TFFEncoder* encoder(int) override { return &m_encoder; }
    bool loadProber() override { return m_decoder.LoadAVLib(clipvale::engine::programFolder()); }
    bool probe(const QByteArray&, convert::ProbedSource&) override { return false; }
    // Ticking is only a flag here: no timer is started and no tick is sent to the run.
    void startTicking() override { m_ticking = true; }
    void stopTicking() override { m_ticking = false; }
    bool ticking() const override { return m_ticking; }

private:
    QByteArray m_path;
    convert::JobChoices m_choices;
    convert::SourceFacts m_facts;
    TFFEncoder m_encoder;
    TFFDecoder m_decoder;
    bool m_ticking = false;
};

// A copy entry cuts at the key frame before the mark and the row's note
// says where; the file lasts from there to the end mark.
TEST(CutJobs, ACopyRowSaysWhereItsCutStarts)
{
    const QString in = testsupport::freshDir("cut-copy-in");
    // A key frame interval fixed at 25 with scene cut detection off puts key frames at exactly 0,
    // 1, 2 and 3 s of the 25 fps picture. Without these settings the encoder could place them
    // elsewhere and the expected cut start would not hold.
    const QString source = testsupport::makeMedia(
        in + "/keys.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
                           "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    ListState lists;
    lists.outputEntry = "MKV - Copy Streams, No Re-encoding (*.mkv)";
    ASSERT_NE(profiles::applyOutputFormatPresets(lists), nullptr);
    convert::JobChoices choices = convert::listChoicesOf(lists);
    choices.outputFormat = choices.rowOutput = "MKV";
    choices.outputFolder = testsupport::freshDir("cut-copy-out");
    // Picture 38 is 1.52 s and picture 88 is 3.52 s. The start lies between two key frames on
    // purpose, so the copy has to go back to the one at 1 s.
    choices.cut = {CutPoint::atFrame(38), CutPoint::atFrame(88)};
    // Made before the run so that it is destroyed after it; the run is given plain pointers to
    // this one object for its rows, engine and ticker.
    RealRow row(QFile::encodeName(source), choices, {true, 320, 240, true, kPal, 4 * kSec});
    convert::ConversionRun run;
    run.setRows(&row);
    run.setEngine(&row);
    run.setTicker(&row);
    run.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return run.result(0).ended(); }, 120000));
    const convert::RowResult result = run.result(0);
    ASSERT_EQ(result.outcome, convert::RowOutcome::Done) << result.reason.toStdString();
    EXPECT_TRUE(result.note.contains("Cut starts at the key frame at 00:00:01.000")) << result.note.toStdString();
    const QJsonObject probed = testsupport::probe(QFile::decodeName(result.writtenPath));
    // From the key frame at 1 s to the end mark at 3.52 s is 2.52 s. The tolerance is just over
    // one picture, 0.04 s at 25 fps.
    EXPECT_NEAR(probed["format"].toObject()["duration"].toString().toDouble(), 2.52, 0.041);
}

}  // namespace
