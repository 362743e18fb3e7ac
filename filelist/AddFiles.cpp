// The texts a probed file puts into its row.
#include "filelist/AddFiles.h"

#include <QLocale>

// Turns probed numbers into row texts, and cuts the extension or the pattern list out of longer
// dialog texts. The functions share no state. Divisions of durations drop the remainder, so
// 3723999999 microseconds are 3723 seconds and read "01:02:03".
QString FormatDurationText(int64_t durationUs)
{
    const int64_t seconds = durationUs / 1000000;
    const int64_t minutes = seconds / 60;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(minutes / 60),
                             static_cast<long long>(minutes % 60), static_cast<long long>(seconds % 60));
}

QString FormatFrameRateText(const TRational& rate)
{
    if (rate.den == 0) return QString();
    // 'g' drops trailing zeros and a bare decimal point; no digit grouping
    QString text = QString::number(double(rate.num) / double(rate.den), 'g', 15);
    // QString::number writes a '.' whatever the locale, so the user's separator is put in
    // afterwards: 30000/1001 gives 29.97002997003, or 29,97002997003 with a decimal comma.
    const QString decimalPoint = QLocale::system().decimalPoint();
    if (decimalPoint != QLatin1String(".")) text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

QString OutputExtensionFromListText(const QString& listText)
{
    const QString text = listText.trimmed();
    const int star = text.indexOf(QLatin1Char('*'));
    if (star < 0) return QString();
    const int start = star + 2;  // past "*."
    const int close = text.indexOf(QLatin1Char(')'), start);
    const int end = close < 0 ? text.size() : close;
    if (start >= end) return QString();
    return text.mid(start, end - start).toUpper();
}

QStringList SupportedFilePatterns()
{
    const QStringList parts = QString::fromLatin1(kOpenDialogFilter).split(QLatin1Char('|'));
    QStringList patterns;
    // Part 0 is the display text and part 1 its patterns; value(1) gives an empty string when
    // there is no '|', and the loop then adds nothing.
    for (const QString& raw : parts.value(1).split(QLatin1Char(';'))) {
        const QString pattern = raw.trimmed();
        if (!pattern.isEmpty()) patterns << pattern;
    }
    return patterns;
}
