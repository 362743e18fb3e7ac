#include "convert/ConvertRules.h"

#include <array>

namespace convert {

QString leadingNumber(const QString& text)
{
    const qsizetype blank = text.indexOf(u' ');
    return blank < 0 ? QString() : text.left(blank);
}

int toIntOrThrow(const QString& text, const char* what)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) throw JobBuildError(std::string("'") + text.toStdString() + "' is not a valid " + what);
    return value;
}

namespace {
struct VideoRow {
    const char* shown;
    const char* codec;
    const char* tag;
};
constexpr std::array<VideoRow, 14> kVideoEncoders{{
    {"h264", "libx264", ""},
    {"h265", "libx265", ""},
    {"vp9", "libvpx-vp9", ""},
    {"av1", "libsvtav1", ""},
    {"xvid", "mpeg4", "xvid"},
    {"divx", "mpeg4", "DIVX"},
    {"wmv2x", "wmv2", ""},
    {"mpeg4_qt", "mpeg4", ""},
    {"uncompressed", "rawvideo", ""},
    {"rawvideo", "rawvideo", ""},
    {"mpeg1", "mpeg1video", ""},
    {"mpeg 1", "mpeg1video", ""},
    {"mpeg2", "mpeg2video", ""},
    {"mpeg 2", "mpeg2video", ""},
}};

struct AudioRow {
    const char* shown;
    const char* codec;
};
constexpr std::array<AudioRow, 11> kAudioEncoders{{
    {"opus", "libopus"},  // FFmpeg's own "opus" encoder is experimental
    {"aac", "libfaac"},
    {"mpeg4aac", "libfaac"},
    {"mpeg4aac_qt", "libfaac"},
    {"mp3", "libmp3lame"},
    {"asf", "libmp3lame"},
    {"ra", "ac3"},
    {"wma7x", "wmav2"},
    {"wav", "pcm_s16le"},
    {"amr_nb", "libopencore_amrnb"},
    {"vorbis", "libvorbis"},
}};
}  // namespace

VideoEncoder videoEncoderFor(const QString& shownName)
{
    const QString name = shownName.trimmed().toLower();
    for (const VideoRow& row : kVideoEncoders)
        if (name == QLatin1String(row.shown)) return {QString::fromLatin1(row.codec), QString::fromLatin1(row.tag)};
    return {name, {}};
}

QString audioEncoderFor(const QString& shownName)
{
    const QString name = shownName.trimmed().toLower();
    for (const AudioRow& row : kAudioEncoders)
        if (name == QLatin1String(row.shown)) return QString::fromLatin1(row.codec);
    return name;
}

QString frameRateFromText(const QString& text)
{
    if (text == QLatin1String("Auto")) return QStringLiteral("29.97");
    return leadingNumber(text);
}

int64_t megabytesHalfEven(int64_t bytes)
{
    constexpr int64_t kMega = 1000000;
    const bool negative = bytes < 0;
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
    uint64_t whole = magnitude / kMega;
    const uint64_t rest = magnitude % kMega;
    if (rest > kMega / 2 || (rest == kMega / 2 && (whole & 1))) ++whole;
    return negative ? -int64_t(whole) : int64_t(whole);
}

int64_t progressPercent(int64_t currentUs, int64_t totalUs)
{
    if (totalUs <= 0) return -1;
    // 128-bit product: a long duration times 100 must not wrap
    const __int128 percent = static_cast<__int128>(currentUs) * 100 / totalUs;
    return static_cast<int64_t>(percent);
}

bool statusIsFailure(const QString& status)
{
    return status.startsWith(QLatin1String("Fail")) || status == QLatin1String("Error");
}

}  // namespace convert
