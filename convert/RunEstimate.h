// How far a conversion run has come and how long it still takes: file N of
// M, the speed in media time per wall time, and the time left for the file
// and for the run. The run feeds it one notice per engine progress notice
// with the wall clock's reading; nothing here reads a clock, so a scripted
// sequence of notices gives exact answers. GUI thread only, like the window.
//
// Speeds are measured per kind of row: a sound-only row converts many times
// faster than a picture row, so each remaining row is timed at the speed its
// own kind showed in this run (the current speed until that kind has been
// measured).
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace convert {

enum class RowKind { Audio, Video };

// One row as the estimate sees it.
struct RowSpan {
    RowKind kind = RowKind::Video;
    int64_t durationUs = -1;  // -1: unknown (counts for nothing)
    int64_t positionUs = 0;   // converted so far
    bool beside = false;      // converts beside other rows (else alone)
};

// Where the whole run stands at one notice.
struct RunPicture {
    int firstFileNumber = 0;  // 1-based among the run's files, of the converting rows
    int lastFileNumber = 0;
    int fileCount = 0;
    std::vector<RowSpan> converting;
    std::vector<RowSpan> later;  // rows still to come
    int64_t endedUs = 0;         // lengths of the run's rows that ended
    int rowsAtOnce = 1;          // how many rows that go beside others convert together
};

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
    int lastFileNumber = 0;  // above fileNumber: several rows convert ("3–4 of 12")
    int fileCount = 0;
    int filePercent = -1;     // -1: the file's length is unknown
    int runPercent = -1;      // of the whole run by the rows' lengths; -1 unknown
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

    // A progress notice of one row (`row` names it for the whole run).
    void rowNotice(int row, RowKind kind, int64_t positionUs, int64_t nowUs);
    // The run's figures; with one row converting its own percentage and time,
    // with several the whole run's.
    RunSnapshot snapshot(const RunPicture& picture) const;
    // speed measured for rows of that kind; 0 none yet
    double speedOf(RowKind kind) const { return m_kindSpeed[int(kind)]; }

    // One row at a time, every row of one kind.
    void notice(const RunNotice& notice, int64_t nowUs);
    RunSnapshot snapshot() const;

private:
    struct Meter {
        // the point the next speed sample is measured from
        int64_t basePositionUs = 0;
        int64_t baseWallUs = 0;
    };
    // media seconds per wall second for a row of that kind, 0 unknown
    double speedFor(RowKind kind) const;

    std::map<int, Meter> m_meters;
    int m_lastRow = -1;
    double m_kindSpeed[2] = {0, 0};
    double m_currentSpeed = 0;  // of the kind sampled last
    RunPicture m_picture;       // of notice()
    bool m_haveNotice = false;
};

// "37 % · 2 of 5 · 1.8× · 0:42 left", with several rows at once
// "45 % · 3–4 of 12 · 2.1× · 1:20 left"; parts not known yet are left out.
QString progressBarText(const RunSnapshot& snapshot);
// The same in full, one line each for the file, the run and the speed.
QString progressToolTip(const RunSnapshot& snapshot);
// "0:42", "12:05", "1:02:03" (rounded to whole seconds).
QString timeLeftText(int64_t us);

}  // namespace convert
