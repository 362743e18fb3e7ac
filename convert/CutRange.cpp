/*
 * Turns cut marks from text into points, points into microseconds, and a checked range into the
 * engine's start and length. parseCutPoint and cutPointText are the two directions of the text
 * form. checkCut resolves both marks through cutPointUs and returns either times or a sentence for
 * the user; applyCut then writes those times into the options, and outputLengthUs reads them back
 * from there. cutLengthUs and cutDurationText go through checkCut as well, so a row shows no
 * length for a cut that a job would refuse.
 */
#include "convert/CutRange.h"

#include "filelist/AddFiles.h"

#include <QRegularExpression>

#include <algorithm>

namespace convert {

namespace {

// Beyond these a mark names no place in any file (about 11 days; a billion pictures).
constexpr int64_t kMostSeconds = 1'000'000;
constexpr int64_t kMostFrames = 1'000'000'000;

// "01:02:03.040": a mark as the reasons name it.
QString clockText(int64_t us)
{
    // Rounds to the nearest millisecond, so 1500 microseconds show as .002; a negative time shows
    // as zero.
    const int64_t ms = (std::max<int64_t>(0, us) + 500) / 1000;
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                             static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                             static_cast<long long>(ms % 1000));
}

// Decimal digits after the point as microseconds, rounded to the nearest.
int64_t fractionUs(const QString& digits)
{
    int64_t us = 0;
    // Digits that are not there count as zeros: "5" becomes 500000, not 5.
    for (int i = 0; i < 6; ++i) us = us * 10 + (i < digits.size() ? digits[i].digitValue() : 0);
    // The seventh digit decides the rounding. "9999995" gives 1000000, a full second, which
    // carries correctly because the callers add the result to the whole seconds.
    if (digits.size() > 6 && digits[6].digitValue() >= 5) ++us;
    return us;
}

ParsedCutPoint failed(QString error) { return {std::nullopt, std::move(error)}; }

}  // namespace

ParsedCutPoint parseCutPoint(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return failed(QStringLiteral("The cut point is empty"));
    // None of the patterns below takes a sign, so without this check a negative mark would get the
    // general "neither a time nor a picture number" message.
    if (t.startsWith(QLatin1Char('-')))
        return failed(QStringLiteral("The cut point \"%1\" lies before the source's start").arg(t));
    const QString tooLarge = QStringLiteral("The cut point \"%1\" lies too far from the source's start").arg(t);

    static const QRegularExpression frames(QStringLiteral("^(\\d+)[fF]$"));
    static const QRegularExpression seconds(QStringLiteral("^(\\d+)(?:\\.(\\d+))?[sS]$"));
    // Only the hours are optional: "02:03.5" is two minutes and 3.5 seconds.
    static const QRegularExpression clock(QStringLiteral("^(?:(\\d+):)?(\\d{1,2}):(\\d{1,2})(?:\\.(\\d+))?$"));
    if (const QRegularExpressionMatch m = frames.match(t); m.hasMatch()) {
        bool ok = false;
        const qlonglong frame = m.captured(1).toLongLong(&ok);
        // ok is false when the digits do not fit 64 bits, which is the same "too far" case for the
        // user.
        if (!ok || frame > kMostFrames) return failed(tooLarge);
        return {CutPoint::atFrame(frame), QString()};
    }
    if (const QRegularExpressionMatch m = seconds.match(t); m.hasMatch()) {
        bool ok = false;
        const qlonglong whole = m.captured(1).toLongLong(&ok);
        if (!ok || whole > kMostSeconds) return failed(tooLarge);
        // The bound on the whole seconds keeps this product at 10^12 or less, far inside 64 bits.
        return {CutPoint::atTimeUs(whole * 1000000 + fractionUs(m.captured(2))), QString()};
    }
    if (const QRegularExpressionMatch m = clock.match(t); m.hasMatch()) {
        // Starts as true because no conversion sets it when the hours are left out.
        bool ok = true;
        const qlonglong hours = m.captured(1).isEmpty() ? 0 : m.captured(1).toLongLong(&ok);
        const int minutes = m.captured(2).toInt();
        const int secs = m.captured(3).toInt();
        // The pattern admits two digits up to 99, so "00:75" gets this far and is refused here.
        if (minutes >= 60 || secs >= 60)
            return failed(QStringLiteral("The cut point \"%1\" is no clock time: minutes and seconds go up to 59").arg(t));
        if (!ok || hours * 3600 > kMostSeconds) return failed(tooLarge);
        // "01:02:03.5" gives (1 * 60 + 2) * 60 + 3 = 3723 seconds, so 3723500000 microseconds.
        const int64_t us = ((hours * 60 + minutes) * 60 + secs) * 1000000 + fractionUs(m.captured(4));
        return {CutPoint::atTimeUs(us), QString()};
    }
    return failed(QStringLiteral("The cut point \"%1\" is neither a time (such as \"12.5s\" or \"00:01:02.5\") "
                                 "nor a picture number (such as \"300f\")")
                      .arg(t));
}

QString cutPointText(const CutPoint& point)
{
    if (point.unit == CutPoint::Unit::Frame) return QString::number(point.value) + QLatin1Char('f');
    QString text = QString::number(point.value / 1000000);
    if (const int64_t fraction = point.value % 1000000; fraction != 0) {
        // The padding restores leading zeros: 12040000 has the fraction 40000, which becomes
        // "040000" and then "04", so the text is "12.04s" and not "12.4s".
        QString digits = QString::number(fraction).rightJustified(6, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return text + QLatin1Char('s');
}

std::optional<int64_t> cutPointUs(const CutPoint& point, const TRational& frameRate)
{
    // A time needs no frame rate, so an unknown rate only matters for picture numbers.
    if (point.unit == CutPoint::Unit::Time) return point.value;
    if (frameRate.num <= 0 || frameRate.den <= 0) return std::nullopt;
    // n / rate, to the nearest microsecond (the engine finds the picture at
    // or after it, to the nearest tick of the source's clock)
    const __int128 scaled = __int128(point.value) * frameRate.den * 1000000;
    // Half the divisor is added to round: picture 100 at 30000/1001 lies at 3336666.67 and becomes
    // 3336667.
    return int64_t((scaled + frameRate.num / 2) / frameRate.num);
}

CheckedCut checkCut(const CutRange& range, const TRational& frameRate, int64_t sourceDurationUs)
{
    CheckedCut checked;
    ResolvedCut cut;
    const QString noRate = QStringLiteral("A cut at a picture number needs the source's frame rate, which is not known");
    if (range.start) {
        const std::optional<int64_t> us = cutPointUs(*range.start, frameRate);
        if (!us) return {std::nullopt, noRate};
        cut.startUs = *us;
    }
    if (range.end) {
        const std::optional<int64_t> us = cutPointUs(*range.end, frameRate);
        if (!us) return {std::nullopt, noRate};
        cut.endUs = *us;
    }
    const bool lengthKnown = sourceDurationUs != kNoTimeValue && sourceDurationUs > 0;
    // The start is compared first, so when both marks lie past the end the message names the
    // start. A start exactly at the end is refused too, as nothing would be left to convert.
    if (lengthKnown && cut.startUs >= sourceDurationUs)
        return {std::nullopt, QStringLiteral("The cut starts at %1, past the end of the source (%2)")
                                  .arg(clockText(cut.startUs), clockText(sourceDurationUs))};
    if (cut.endUs != kNoTimeValue) {
        if (cut.endUs == cut.startUs)
            return {std::nullopt, QStringLiteral("The cut ends where it starts (%1)").arg(clockText(cut.startUs))};
        if (cut.endUs < cut.startUs)
            return {std::nullopt, QStringLiteral("The cut ends at %1, before it starts (%2)")
                                      .arg(clockText(cut.endUs), clockText(cut.startUs))};
        // An end equal to the source's length is allowed, unlike a start there.
        if (lengthKnown && cut.endUs > sourceDurationUs)
            return {std::nullopt, QStringLiteral("The cut ends at %1, past the end of the source (%2)")
                                      .arg(clockText(cut.endUs), clockText(sourceDurationUs))};
    }
    checked.cut = cut;
    return checked;
}

void applyCut(const ResolvedCut& cut, TOutputOptions& options)
{
    options.TimeStart = cut.startUs > 0 ? cut.startUs : kNoTimeValue;
    // The engine takes a length, not an end: a cut from 5 s to 12.5 s sets TimeStart to 5000000
    // and TimeLength to 7500000. The cut should come from checkCut, which ensures that the end
    // lies after the start.
    options.TimeLength = cut.endUs != kNoTimeValue ? cut.endUs - cut.startUs : kNoTimeValue;
}

int64_t outputLengthUs(const TOutputOptions& options, int64_t sourceDurationUs)
{
    const int64_t startUs = options.TimeStart != kNoTimeValue && options.TimeStart > 0 ? options.TimeStart : 0;
    const bool lengthKnown = sourceDurationUs != kNoTimeValue && sourceDurationUs > 0;
    // A start beyond a known end leaves 0 rather than a negative length.
    int64_t lengthUs = lengthKnown ? std::max<int64_t>(0, sourceDurationUs - startUs) : kNoTimeValue;
    // The requested length may reach past the end: with a 10 s source, a start at 8 s and a length
    // of 5 s, the result is 2 s. With an unknown source length the request is taken as it is.
    if (options.TimeLength != kNoTimeValue && options.TimeLength > 0)
        lengthUs = lengthKnown ? std::min(lengthUs, options.TimeLength) : options.TimeLength;
    return lengthUs;
}

int64_t cutLengthUs(const CutRange& range, const TRational& frameRate, int64_t sourceDurationUs)
{
    const bool lengthKnown = sourceDurationUs != kNoTimeValue && sourceDurationUs >= 0;
    if (range.whole()) return lengthKnown ? sourceDurationUs : kNoTimeValue;
    const CheckedCut checked = checkCut(range, frameRate, sourceDurationUs);
    // The reason is dropped here; a caller that needs it has to call checkCut itself.
    if (!checked.cut) return kNoTimeValue;
    // With an end mark the length is known even when the source's is not.
    if (checked.cut->endUs != kNoTimeValue) return checked.cut->endUs - checked.cut->startUs;
    return lengthKnown ? sourceDurationUs - checked.cut->startUs : kNoTimeValue;
}

QString cutDurationText(const CutRange& range, const TRational& frameRate, int64_t sourceDurationUs)
{
    const int64_t lengthUs = cutLengthUs(range, frameRate, sourceDurationUs);
    return lengthUs != kNoTimeValue ? FormatDurationText(lengthUs) : QString();
}

}  // namespace convert
