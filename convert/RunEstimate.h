// How far a conversion run has come and how long it still takes: file N of
// M, the speed in media time per wall time, and the time left for the file
// and for the run. The window feeds it one notice per engine progress notice
// with the wall clock's reading; nothing here reads a clock, so a scripted
// sequence of notices gives exact answers. GUI thread only, like the window.
#pragma once

#include <QString>

#include <cstdint>

namespace convert {

// What is known at one progress notice of the running file.
struct RunNotice {
    int fileNumber = 0;           // 1-based among the run's files
    int fileCount = 0;
    int64_t positionUs = 0;       // media time of this file converted so far
    int64_t fileDurationUs = -1;  // this file's length; 0 or less: unknown
    int64_t laterFilesUs = 0;     // summed lengths of the files still to come (unknown ones add nothing)
};

struct RunSnapshot {
    int fileNumber = 0;
    int fileCount = 0;
    int filePercent = -1;     // -1: the file's length is unknown
    double speed = 0;         // media seconds per wall second; 0: not measured yet
    int64_t fileLeftUs = -1;  // -1: unknown
    int64_t runLeftUs = -1;   // -1: unknown
};

class RunEstimate {
public:
    // The speed is measured over at least this much wall time, so that two
    // notices in quick succession do not make it leap.
    static constexpr int64_t kMinSampleUs = 500'000;
    // Time constant of the speed's smoothing: a change of speed shows in full
    // after a few of these, a passing hiccup hardly at all.
    static constexpr double kSmoothingUs = 4'000'000;

    void notice(const RunNotice& notice, int64_t nowUs);
    RunSnapshot snapshot() const;

private:
    RunNotice m_last;
    bool m_haveNotice = false;
    // the point the next speed sample is measured from
    int64_t m_basePositionUs = 0;
    int64_t m_baseWallUs = 0;
    double m_speed = 0;
};

// "37 % · 2 of 5 · 1.8× · 0:42 left"; parts that are not known yet are left out.
QString progressBarText(const RunSnapshot& snapshot);
// The same in full, one line each for the file, the run and the speed.
QString progressToolTip(const RunSnapshot& snapshot);
// "0:42", "12:05", "1:02:03" (rounded to whole seconds).
QString timeLeftText(int64_t us);
// Microseconds of a "Duration" cell ("01:02:03"); -1 when it holds none.
int64_t durationUsFromCellText(const QString& text);

}  // namespace convert
