// The run's estimate from scripted progress notices: known lengths, known
// speeds, a wall clock the test sets.
#include "convert/RunEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using convert::RunEstimate;
using convert::RunNotice;

namespace {

// Microseconds in a second. Lengths, positions and wall times given to the estimate are in
// microseconds.
constexpr int64_t kSec = 1'000'000;

struct Step {
    int64_t wallUs;
    RunNotice notice;
};

// Feeds the notices in order to a fresh estimate, with the wall time passed in, so nothing waits
// and the result does not depend on the machine's speed.
RunEstimate replay(const std::vector<Step>& steps)
{
    RunEstimate estimate;
    for (const Step& step : steps) estimate.notice(step.notice, step.wallUs);
    return estimate;
}

// A file converted at a steady speed: a notice every periodUs of wall time.
std::vector<Step> steady(int file, int count, int64_t lengthUs, int64_t laterUs, double speed, int64_t fromWallUs,
                         int64_t untilWallUs, int64_t periodUs)
{
    // Both ends are included: 0 to 10 s with a 1 s period gives eleven notices, and at 2x the last
    // one stands at 20 s of media. A length of -1 stands for an unknown one.
    std::vector<Step> steps;
    for (int64_t t = fromWallUs; t <= untilWallUs; t += periodUs)
        steps.push_back({t, {file, count, int64_t((t - fromWallUs) * speed), lengthUs, laterUs}});
    return steps;
}

// Appends without sorting, so the wall times in b must follow those in a.
std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(RunEstimate, ScriptedRunsGiveTheExpectedTexts)
{
    // The time left is the rest of the current file plus the later files, divided by the speed: 40
    // s at 2x is 20 s, 30 s more is 15 s, together 0:35. Percentages are cut, not rounded (4 of 60
    // s shows 6 %), while times are rounded: after the jump back, 97 s at 2x is 48.5 s and shows
    // 0:49.
    const struct {
        const char* what;
        std::vector<Step> steps;
        const char* bar;
        const char* toolTip;
    } cases[] = {
        {"one notice: nothing measured yet", {{0, {2, 5, 0, 60 * kSec, 90 * kSec}}}, "0 % \u00B7 2 of 5",
         "File 2 of 5: 0 %"},
        {"a second notice too soon after the first is no sample",
         {{0, {1, 2, 0, 60 * kSec, 0}}, {400'000, {1, 2, 4 * kSec, 60 * kSec, 0}}}, "6 % \u00B7 1 of 2",
         "File 1 of 2: 6 %"},
        {"steady 2x, 10 s into a 60 s file with 30 s to come",
         steady(1, 2, 60 * kSec, 30 * kSec, 2.0, 0, 10 * kSec, kSec),
         "33 % \u00B7 1 of 2 \u00B7 2.0\u00D7 \u00B7 0:35 left",
         "File 1 of 2: 33 %, 0:20 left\nWhole run: 0:35 left\nSpeed: 2.0\u00D7 real time"},
        {"notices ten times as often give the same",
         steady(1, 2, 60 * kSec, 30 * kSec, 2.0, 0, 10 * kSec, kSec / 10),
         "33 % \u00B7 1 of 2 \u00B7 2.0\u00D7 \u00B7 0:35 left", nullptr},
        {"the next file keeps the speed; the gap between files is no sample",
         joined(steady(1, 2, 60 * kSec, 30 * kSec, 2.0, 0, 30 * kSec, kSec),
                {{45 * kSec, {2, 2, 0, 30 * kSec, 0}}}),
         "0 % \u00B7 2 of 2 \u00B7 2.0\u00D7 \u00B7 0:15 left", nullptr},
        {"slow and long: hours", steady(3, 3, 4 * 3600 * kSec, 0, 0.4, 0, 8 * kSec, kSec),
         "0 % \u00B7 3 of 3 \u00B7 0.4\u00D7 \u00B7 9:59:52 left", nullptr},
        {"fast: whole speeds from 10 up", steady(1, 1, 600 * kSec, 0, 12.0, 0, 5 * kSec, kSec), "10 % \u00B7 1 of 1 \u00B7 12\u00D7 \u00B7 0:45 left",
         nullptr},
        {"a file of unknown length: speed, but no percentage and no time left",
         steady(2, 5, -1, 90 * kSec, 1.5, 0, 4 * kSec, kSec), "2 of 5 \u00B7 1.5\u00D7",
         "File 2 of 5\nSpeed: 1.5\u00D7 real time"},
        {"past the end: full, nothing left",
         {{0, {1, 1, 0, 10 * kSec, 0}}, {kSec, {1, 1, 12 * kSec, 10 * kSec, 0}}},
         "100 % \u00B7 1 of 1 \u00B7 12\u00D7 \u00B7 0:00 left", nullptr},
        {"a position that goes back starts a new measurement",
         {{0, {1, 1, 0, 100 * kSec, 0}}, {kSec, {1, 1, 2 * kSec, 100 * kSec, 0}},
          {2 * kSec, {1, 1, 1 * kSec, 100 * kSec, 0}}, {3 * kSec, {1, 1, 3 * kSec, 100 * kSec, 0}}},
         "3 % \u00B7 1 of 1 \u00B7 2.0\u00D7 \u00B7 0:49 left", nullptr},
    };
    for (const auto& c : cases) {
        const convert::RunSnapshot s = replay(c.steps).snapshot();
        EXPECT_EQ(convert::progressBarText(s), QString::fromUtf8(c.bar)) << c.what;
        // A null tooltip leaves that text unchecked for the case.
        if (c.toolTip) {
            EXPECT_EQ(convert::progressToolTip(s), QString::fromUtf8(c.toolTip)) << c.what;
        }
    }
}

TEST(RunEstimate, SpeedChangesAreSmoothedNotJumpedTo)
{
    // 20 s at 2x, then the source gets harder: 1x from then on
    RunEstimate estimate;
    const int64_t length = 600 * kSec;
    for (const Step& step : steady(1, 1, length, 0, 2.0, 0, 20 * kSec, kSec)) estimate.notice(step.notice, step.wallUs);
    // Equal samples must average to exactly their own value, which gives the slowdown below a
    // known starting point.
    ASSERT_DOUBLE_EQ(estimate.snapshot().speed, 2.0);
    // About 280 s: 560 s of media left at 2x. Jumping straight to 1x would show 559 s one second
    // later, a leap the 90 s limit below would catch.
    int64_t previousLeft = estimate.snapshot().runLeftUs;

    int64_t position = 40 * kSec;
    double previousSpeed = 2.0;
    for (int second = 1; second <= 30; ++second) {
        position += kSec;
        // One second of media per second of wall time, so each new sample measures 1x.
        estimate.notice({1, 1, position, length, 0}, (20 + second) * kSec);
        const convert::RunSnapshot s = estimate.snapshot();
        // falls steadily toward the new speed, never past it
        EXPECT_LT(s.speed, previousSpeed) << second;
        EXPECT_GT(s.speed, 1.0) << second;
        // the time left grows by at most a few seconds per second, not by minutes at once
        EXPECT_LT(s.runLeftUs - previousLeft, 90 * kSec) << second;
        // The first slow sample may take less than 0.3 off the speed, yet thirty of them must
        // bring it within 0.01 of 1x. Together the two bounds keep the smoothing from being too
        // quick or too slow.
        if (second == 1) {
            EXPECT_GT(s.speed, 1.7);
        }
        previousSpeed = s.speed;
        previousLeft = s.runLeftUs;
    }
    EXPECT_NEAR(previousSpeed, 1.0, 0.01);
    // Position is 70 s by now, so 530 s remain at 1x and the estimate may be off by 5.3 s.
    EXPECT_NEAR(double(previousLeft), double(length - position), 0.01 * double(length - position));
}

TEST(RunEstimate, TimeTexts)
{
    // Half a second rounds up, hours appear from 3600 s on and are not folded into days, and a
    // negative time shows as zero.
    const struct {
        int64_t us;
        const char* text;
    } times[] = {
        {0, "0:00"},          {499'999, "0:00"},     {500'000, "0:01"},      {42 * kSec, "0:42"},
        {725 * kSec, "12:05"}, {3599 * kSec, "59:59"}, {3600 * kSec, "1:00:00"}, {37 * 3600 * kSec + 61 * kSec, "37:01:01"},
        {-5 * kSec, "0:00"},
    };
    for (const auto& t : times) EXPECT_EQ(convert::timeLeftText(t.us), t.text) << t.us;
}

namespace {

// A run simulated in half-second steps: sound rows convert at 40x alone and
// a little slower side by side (up to `atOnce`); a picture row alone at a
// speed that wanders between 1.05x and 1.95x. Returns, every 2 s of wall
// time, the estimate of the time left next to the real time left (and what
// one speed for every row would have said), and marks the points after
// which 10 % of each kind's media is converted.
struct EstimatePoint {
    // All in seconds. The real time left can be filled in only when the simulated run has ended.
    double wallS, estimateS, realS, oneSpeedS;
    bool bothKindsMeasured;
};

// Each step starts a row if it may, reports positions, takes a sample every fourth step, and then
// advances the rows. Reporting before advancing makes position and wall time belong to the same
// moment; a row that reaches its end drops out without a notice of its final position.
std::vector<EstimatePoint> simulate(const std::vector<std::pair<convert::RowKind, double>>& rows, int atOnce)
{
    using convert::RowKind;
    struct Row {
        RowKind kind;
        double lengthS, doneS = 0;
        bool started = false, ended = false;
    };
    std::vector<Row> run;
    // Indexed by the kind's numeric value, so the two kinds must stay 0 and 1.
    double kindTotal[2] = {0, 0};
    for (const auto& [kind, length] : rows) {
        run.push_back({kind, length});
        kindTotal[int(kind)] += length;
    }
    RunEstimate estimate;
    RunEstimate oneSpeed;  // every row counted as one kind, one after the other
    std::vector<std::pair<double, int64_t>> estimates;  // wall s, estimated left us
    std::vector<int64_t> oneSpeedEstimates;
    // Filled together with the two lists above; the same index means the same moment in all three.
    std::vector<bool> measured;
    double kindDone[2] = {0, 0};
    const double step = 0.5;
    double wall = 0;
    for (;; wall += step) {
        // start rows in list order while the rule allows
        for (size_t i = 0; i < run.size(); ++i) {
            if (run[i].started) continue;
            int converting = 0;
            bool alone = false;
            for (const Row& r : run)
                if (r.started && !r.ended) {
                    ++converting;
                    alone = alone || r.kind == RowKind::Video;
                }
            // A video row needs an empty run; a sound row may join other sound rows while fewer
            // than atOnce convert. As the loop stops at the first row not yet started, at most one
            // starts per step: with two at once, the second sound row begins at 0.5 s.
            const bool mayStart = converting == 0 ||
                                  (run[i].kind == RowKind::Audio && !alone && converting < atOnce);
            if (mayStart) run[i].started = true;
            break;  // a row that may not start holds back the ones after it
        }
        bool any = false;
        convert::RunPicture picture;
        int ended = 0;
        for (size_t i = 0; i < run.size(); ++i) {
            Row& r = run[i];
            if (r.ended) {
                ++ended;
                picture.endedUs += int64_t(r.lengthS * kSec);
                continue;
            }
            const convert::RowSpan span{r.kind, int64_t(r.lengthS * kSec), int64_t(r.doneS * kSec),
                                        r.kind == RowKind::Audio};
            if (r.started) {
                any = true;
                picture.converting.push_back(span);
                estimate.rowNotice(int(i), r.kind, span.positionUs, int64_t(wall * kSec));
                // The same positions, but all filed as video, so the 40x of sound rows mixes with
                // the roughly 1.5x of pictures.
                oneSpeed.rowNotice(int(i), RowKind::Video, span.positionUs, int64_t(wall * kSec));
            } else {
                picture.later.push_back(span);
            }
        }
        // With nothing converting, the next waiting row would have been started above, so reaching
        // this means every row has ended and wall is the length of the run.
        if (!any) break;
        // Numbers come from counts, not list positions: one row ended and two converting gives
        // files 2 to 3.
        picture.firstFileNumber = ended + 1;
        picture.lastFileNumber = ended + int(picture.converting.size());
        picture.fileCount = int(run.size());
        picture.rowsAtOnce = atOnce;
        // Exact comparison works because multiples of 0.5 have no rounding error in a double; a
        // step of 0.1 would miss most of these points.
        if (std::fmod(wall, 2.0) == 0) {
            estimates.emplace_back(wall, estimate.snapshot(picture).runLeftUs);
            convert::RunPicture same = picture;
            same.rowsAtOnce = 1;
            // Rewrites the copy alone, so the picture used for the estimate by kind keeps its
            // kinds.
            for (auto* spans : {&same.converting, &same.later})
                for (convert::RowSpan& span : *spans) span = {RowKind::Video, span.durationUs, span.positionUs, false};
            oneSpeedEstimates.push_back(oneSpeed.snapshot(same).runLeftUs);
            measured.push_back(kindDone[0] >= 0.1 * kindTotal[0] && kindDone[1] >= 0.1 * kindTotal[1]);
        }
        const double sideBySide = double(picture.converting.size());
        for (Row& r : run) {
            if (!r.started || r.ended) continue;
            // One sound row runs at 40x; two run at 40 / 1.4, about 28.6x each. A picture row
            // moves between 1.3x and 1.7x.
            const double speed = r.kind == RowKind::Audio ? 40.0 / (0.6 + 0.4 * sideBySide)
                                                          : 1.5 + 0.2 * std::sin(wall / 4.0);
            // Capped at what is left of the row. One that ends within a step leaves the rest of
            // that step idle, and the next row starts with the following step.
            const double advance = std::min(r.lengthS - r.doneS, speed * step);
            r.doneS += advance;
            kindDone[int(r.kind)] += advance;
            if (r.doneS >= r.lengthS) r.ended = true;
        }
    }
    std::vector<EstimatePoint> points;
    for (size_t i = 0; i < estimates.size(); ++i)
        points.push_back({estimates[i].first, estimates[i].second / 1e6, wall - estimates[i].first,
                          oneSpeedEstimates[i] / 1e6, measured[i]});
    return points;
}

}  // namespace

TEST(RunEstimate, MixedRunsAreTimedByTheSpeedOfEachKind)
{
    using convert::RowKind;
    const struct {
        const char* what;
        std::vector<std::pair<RowKind, double>> rows;
        int atOnce;
    } runs[] = {
        {"one at a time: MP3, video, MP3, video",
         {{RowKind::Audio, 180}, {RowKind::Video, 60}, {RowKind::Audio, 180}, {RowKind::Video, 30}}, 1},
        {"two sound rows at once, a video row alone between them",
         {{RowKind::Audio, 180}, {RowKind::Audio, 240}, {RowKind::Audio, 180}, {RowKind::Video, 45},
          {RowKind::Audio, 200}, {RowKind::Audio, 160}},
         2},
    };
    // Prints the points for reading; the checks are the same with or without it.
    const bool show = qEnvironmentVariableIsSet("CLIPVALE_SHOW_ESTIMATES");
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        const std::vector<EstimatePoint> points = simulate(run.rows, run.atOnce);
        int judged = 0;
        for (const EstimatePoint& p : points) {
            if (show)
                std::printf("%s  t=%5.1f s  estimate %6.1f s  real %6.1f s  one speed %6.1f s%s\n", run.what,
                            p.wallS, p.estimateS, p.realS, p.oneSpeedS,
                            p.bothKindsMeasured ? "" : "  (a kind not yet measured)");
            // In the first run the opening MP3 takes 4.5 s at 40x, and a tenth of the 90 s of
            // video is done by the sample at 10 s, where judging begins.
            if (!p.bothKindsMeasured || p.realS < 5) continue;  // the last seconds: whole seconds shown
            ++judged;
            // The margin shrinks with the time left: 6 s either way with 20 s to go.
            EXPECT_NEAR(p.estimateS, p.realS, 0.3 * p.realS) << "at " << p.wallS << " s";
        }
        // Without this, a run whose points were all skipped would pass unjudged.
        EXPECT_GE(judged, 5);
    }
}
