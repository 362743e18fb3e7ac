/*
 * Reduces a job's choices to one text that can be compared, and decides from that and a row's
 * status text which statuses still hold. The functions keep no state, and resultOutdated builds on
 * isRunResult.
 */
#include "convert/StatusRules.h"

#include "convert/ConversionQueue.h"

#include <QStringList>

namespace convert {

QString resultSettingsKey(const JobChoices& c)
{
    // Each value keeps its fixed place, so an empty text still leaves its separator and a value
    // cannot pass for its neighbour.
    const QStringList parts = {
        c.outputEntry,
        c.videoCodec.text,
        c.videoSize.text,
        c.videoBitrate.text,
        c.videoFramerate.text,
        QString::number(c.videoFramerate.index),  // the disc entries' norm
        c.audioCodec.text,
        c.audioBitrate.text,
        c.audioChannels.text,
        c.samplingRate.text,
        QString::number(c.aspectRatio.index),
        QString::number(c.volumeLevel),
        QString::number(c.loudness),
    };
    // a separator no list text holds
    return parts.join(QChar(0x1f));
}

bool isRunResult(const QString& status)
{
    for (int outcome = 0; outcome < int(RowOutcome::Count); ++outcome)
        if (status == statusText(RowOutcome(outcome))) return true;
    return false;
}

bool resultOutdated(const QString& status, const QString& madeWith, const QString& now)
{
    // "Done" made with key A is outdated once the key is B; an empty madeWith gives false.
    return isRunResult(status) && !madeWith.isEmpty() && madeWith != now;
}

bool statusClearedOnAdd(const QString& status, bool fileReadableNow)
{
    if (status == QLatin1String("Error")) return fileReadableNow;
    return true;
}

QString runStatusPanelText(bool runInProgress)
{
    return runInProgress ? QStringLiteral("Converting") : QStringLiteral("Ready");
}

}  // namespace convert
