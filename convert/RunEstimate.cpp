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

int64_t wallTimeFor(int64_t mediaUs, double speed)
{
    return int64_t(std::llround(double(mediaUs) / speed));
}

}  // namespace

void RunEstimate::notice(const RunNotice& notice, int64_t nowUs)
{
    const bool sameFile = m_haveNotice && notice.fileNumber == m_last.fileNumber;
    m_last = notice;
    m_haveNotice = true;
    // A new file starts its own measurement (the gap between files is no
    // conversion time); the speed measured so far carries over.
    if (!sameFile || notice.positionUs < m_basePositionUs || nowUs < m_baseWallUs) {
        m_basePositionUs = notice.positionUs;
        m_baseWallUs = nowUs;
        return;
    }
    const int64_t wallUs = nowUs - m_baseWallUs;
    if (wallUs < kMinSampleUs) return;
    const double sample = double(notice.positionUs - m_basePositionUs) / double(wallUs);
    if (m_speed <= 0) {
        m_speed = sample;
    } else {
        // weighted by the wall time the sample covers, so the smoothing does
        // not depend on how often the engine reports
        const double weight = 1.0 - std::exp(-double(wallUs) / kSmoothingUs);
        m_speed += weight * (sample - m_speed);
    }
    m_basePositionUs = notice.positionUs;
    m_baseWallUs = nowUs;
}

RunSnapshot RunEstimate::snapshot() const
{
    RunSnapshot s;
    if (!m_haveNotice) return s;
    s.fileNumber = m_last.fileNumber;
    s.fileCount = m_last.fileCount;
    const bool lengthKnown = m_last.fileDurationUs > 0;
    if (lengthKnown)
        s.filePercent = int(std::clamp<int64_t>(m_last.positionUs * 100 / m_last.fileDurationUs, 0, 100));
    if (m_speed > 0) {
        s.speed = m_speed;
        if (lengthKnown) {
            const int64_t fileMediaLeft = std::max<int64_t>(0, m_last.fileDurationUs - m_last.positionUs);
            s.fileLeftUs = wallTimeFor(fileMediaLeft, m_speed);
            s.runLeftUs = wallTimeFor(fileMediaLeft + std::max<int64_t>(0, m_last.laterFilesUs), m_speed);
        }
    }
    return s;
}

QString progressBarText(const RunSnapshot& s)
{
    QStringList parts;
    if (s.filePercent >= 0) parts << QString::number(s.filePercent) + QStringLiteral(" %");
    if (s.fileCount > 0) parts << QStringLiteral("%1 of %2").arg(s.fileNumber).arg(s.fileCount);
    if (s.speed > 0) parts << speedText(s.speed);
    if (s.runLeftUs >= 0) parts << timeLeftText(s.runLeftUs) + QStringLiteral(" left");
    return parts.join(kDot);
}

QString progressToolTip(const RunSnapshot& s)
{
    QStringList lines;
    if (s.fileCount > 0) {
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
    const int64_t seconds = (std::max<int64_t>(0, us) + 500'000) / 1'000'000;
    const int64_t minutes = seconds / 60;
    if (minutes < 60) return QStringLiteral("%1:%2").arg(minutes).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int64_t durationUsFromCellText(const QString& text)
{
    const QStringList parts = text.trimmed().split(u':');
    if (parts.size() != 3) return -1;
    int64_t values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts[i].toLongLong(&ok);
        if (!ok || values[i] < 0 || (i > 0 && values[i] >= 60)) return -1;
    }
    return ((values[0] * 60 + values[1]) * 60 + values[2]) * 1'000'000;
}

}  // namespace convert
