/*
 * Turns progress notices into speed, percentages and times left, and puts them into words.
 * rowNotice measures each row from its own base point and folds the samples into one smoothed
 * speed per kind; snapshot combines those speeds with a picture of the run and changes nothing.
 * For runs of one row at a time, notice builds and keeps that picture itself, then feeds
 * rowNotice, and the snapshot without arguments answers from it. The text functions take a
 * finished snapshot and skip the figures still marked unknown.
 */
#include "convert/RunEstimate.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace convert {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");
const QChar kTimes(0x00D7);

QString speedText(double speed)
{
    // one decimal while it tells something, whole numbers beyond
    return QString::number(speed, 'f', speed < 10 ? 1 : 0) + kTimes;
}

// `speed` must be above 0: 60 s of media at speed 2.0 take 30 s.
int64_t wallTimeFor(int64_t mediaUs, double speed)
{
    return int64_t(std::llround(double(mediaUs) / speed));
}

// "2 of 5", or "3–4 of 12" while several rows convert
QString filesText(const RunSnapshot& s)
{
    if (s.lastFileNumber > s.fileNumber)
        return QStringLiteral("%1–%2 of %3").arg(s.fileNumber).arg(s.lastFileNumber).arg(s.fileCount);
    return QStringLiteral("%1 of %2").arg(s.fileNumber).arg(s.fileCount);
}

}  // namespace

void RunEstimate::rowNotice(int row, RowKind kind, int64_t positionUs, int64_t nowUs)
{
    m_lastRow = row;
    auto found = m_meters.find(row);
    // A new row starts its own measurement (the gap between rows is no
    // conversion time); the speed measured so far carries over.
    if (found == m_meters.end() || positionUs < found->second.basePositionUs || nowUs < found->second.baseWallUs) {
        // A position or clock that runs backwards also lands here, as it would give a negative or
        // meaningless sample.
        m_meters[row] = {positionUs, nowUs};
        return;
    }
    Meter& meter = found->second;
    const int64_t wallUs = nowUs - meter.baseWallUs;
    // The base stays put, so short intervals add up: with notices every 200 ms the first sample is
    // taken at 600 ms and covers all of it.
    if (wallUs < kMinSampleUs) return;
    const double sample = double(positionUs - meter.basePositionUs) / double(wallUs);
    double& speed = m_kindSpeed[int(kind)];
    if (speed <= 0) {
        // The first sample counts in full; smoothing up from 0 would show far too low a speed at
        // the start.
        speed = sample;
    } else {
        // weighted by the wall time the sample covers, so the smoothing does
        // not depend on how often the engine reports
        const double weight = 1.0 - std::exp(-double(wallUs) / kSmoothingUs);
        // At speed 2.0, a sample of 3.0 over 0.5 s has a weight of about 0.12 and gives 2.12; over
        // 4 s the weight is about 0.63 and gives 2.63.
        speed += weight * (sample - speed);
    }
    m_currentSpeed = speed;
    meter = {positionUs, nowUs};
}

double RunEstimate::speedFor(RowKind kind) const
{
    const double own = m_kindSpeed[int(kind)];
    // Still 0 before the first sample, so callers check it before dividing.
    return own > 0 ? own : m_currentSpeed;
}

// Returns as soon as something needed is missing; the figures not reached keep their "unknown"
// defaults.
RunSnapshot RunEstimate::snapshot(const RunPicture& p) const
{
    RunSnapshot s;
    s.fileNumber = p.firstFileNumber;
    s.lastFileNumber = std::max(p.firstFileNumber, p.lastFileNumber);
    s.fileCount = p.fileCount;
    if (p.converting.empty()) return s;

    auto left = [](const RowSpan& row) { return std::max<int64_t>(0, row.durationUs - row.positionUs); };
    int64_t totalUs = p.endedUs;
    int64_t doneUs = p.endedUs;
    bool convertingLengthKnown = false;
    for (const RowSpan& row : p.converting) {
        // A row of unknown length is left out of both sums, so the part done cannot outgrow the
        // total.
        if (row.durationUs <= 0) continue;
        convertingLengthKnown = true;
        totalUs += row.durationUs;
        doneUs += std::min(row.positionUs, row.durationUs);
    }
    for (const RowSpan& row : p.later) totalUs += std::max<int64_t>(0, row.durationUs);
    // With 60 s ended, 30 s of a 120 s row converted and 120 s to come, this is 90 of 300 s, so 30
    // %. It stays unknown when no converting row has a known length.
    if (totalUs > 0 && convertingLengthKnown) s.runPercent = int(std::clamp<int64_t>(doneUs * 100 / totalUs, 0, 100));

    const RowSpan& first = p.converting.front();
    const bool single = p.converting.size() == 1;
    if (single && first.durationUs > 0)
        s.filePercent = int(std::clamp<int64_t>(first.positionUs * 100 / first.durationUs, 0, 100));

    double speed = 0;
    for (const RowSpan& row : p.converting) {
        const double rowSpeed = speedFor(row.kind);
        // One converting row without a speed leaves the total speed and both times unknown.
        if (rowSpeed <= 0) return s;
        // Rows converting at once add up: two at 1.5 give the run a speed of 3.0.
        speed += rowSpeed;
    }
    s.speed = speed;
    if (!convertingLengthKnown) return s;
    if (single) s.fileLeftUs = wallTimeFor(left(first), speedFor(first.kind));

    // Rows that go alone follow one another; rows that go beside others
    // share the time k at once, but none ends before its own length allows.
    double aloneUs = 0;
    double besideSumUs = 0;
    double besideLongestUs = 0;
    auto add = [&](const RowSpan& row) {
        if (row.durationUs <= 0) return;
        const double wallUs = double(left(row)) / speedFor(row.kind);
        if (row.beside) {
            besideSumUs += wallUs;
            besideLongestUs = std::max(besideLongestUs, wallUs);
        } else {
            aloneUs += wallUs;
        }
    };
    for (const RowSpan& row : p.converting) add(row);
    for (const RowSpan& row : p.later) add(row);
    // Two at once with 10, 20 and 60 s to go: the sum shared by two is 45 s, but the longest row
    // needs 60 s, so 60 s counts.
    const double besideUs = std::max(besideSumUs / double(std::max(1, p.rowsAtOnce)), besideLongestUs);
    s.runLeftUs = int64_t(std::llround(aloneUs + besideUs));
    return s;
}

void RunEstimate::notice(const RunNotice& notice, int64_t nowUs)
{
    m_picture = RunPicture{};
    m_picture.firstFileNumber = m_picture.lastFileNumber = notice.fileNumber;
    m_picture.fileCount = notice.fileCount;
    // The file number serves as the row's key below, so each new file starts its own measurement.
    m_picture.converting.push_back({RowKind::Video, notice.fileDurationUs, notice.positionUs, false});
    // One span can stand for all later files because they share a kind and follow one another, so
    // only their sum matters.
    if (notice.laterFilesUs > 0) m_picture.later.push_back({RowKind::Video, notice.laterFilesUs, 0, false});
    m_haveNotice = true;
    rowNotice(notice.fileNumber, RowKind::Video, notice.positionUs, nowUs);
}

RunSnapshot RunEstimate::snapshot() const
{
    if (!m_haveNotice) return {};
    return snapshot(m_picture);
}

QString progressBarText(const RunSnapshot& s)
{
    QStringList parts;
    const bool several = s.lastFileNumber > s.fileNumber;
    // filePercent is set only while a single row converts; with several, the run's share takes its
    // place.
    const int percent = several ? s.runPercent : s.filePercent;
    if (percent >= 0) parts << QString::number(percent) + QStringLiteral(" %");
    if (s.fileCount > 0) parts << filesText(s);
    if (s.speed > 0) parts << speedText(s.speed);
    if (s.runLeftUs >= 0) parts << timeLeftText(s.runLeftUs) + QStringLiteral(" left");
    return parts.join(kDot);
}

QString progressToolTip(const RunSnapshot& s)
{
    QStringList lines;
    const bool several = s.lastFileNumber > s.fileNumber;
    if (s.fileCount > 0 && several) {
        QString files = QStringLiteral("Files ") + filesText(s);
        if (s.runPercent >= 0) files += QStringLiteral(": %1 % of the run").arg(s.runPercent);
        lines << files;
    } else if (s.fileCount > 0) {
        QString file = QStringLiteral("File %1 of %2").arg(s.fileNumber).arg(s.fileCount);
        if (s.filePercent >= 0) file += QStringLiteral(": %1 %").arg(s.filePercent);
        if (s.fileLeftUs >= 0) file += QStringLiteral(", ") + timeLeftText(s.fileLeftUs) + QStringLiteral(" left");
        lines << file;
    }
    if (s.runLeftUs >= 0) lines << QStringLiteral("Whole run: ") + timeLeftText(s.runLeftUs) + QStringLiteral(" left");
    if (s.speed > 0) lines << QStringLiteral("Speed: ") + speedText(s.speed) + QStringLiteral(" real time");
    return lines.join(u'\n');
}

QString timeLeftText(int64_t us)
{
    // Rounding comes before the split, so no part can show 60: 59 min 59.6 s becomes 3600 s and
    // reads "1:00:00".
    const int64_t seconds = (std::max<int64_t>(0, us) + 500'000) / 1'000'000;
    const int64_t minutes = seconds / 60;
    if (minutes < 60) return QStringLiteral("%1:%2").arg(minutes).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace convert
