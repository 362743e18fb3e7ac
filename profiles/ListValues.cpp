/*
 * Turns the key of a list item into the typed value a job is built from, by scanning a constant
 * table for that kind of list. itemValue picks the table, lookUp finds the row, and a small lambda
 * copies the row's columns into an ItemValue whose other fields keep their defaults. A simple-view
 * copy uses the table of its advanced original, so both give the same value. Display texts go a
 * separate way: one replaceable function held here rewords the keys and has no part in the values.
 */
#include "profiles/ListValues.h"

#include <QHash>

#include <array>

namespace profiles {

namespace {

// One row per item any list holds, per kind of list. The simple view's
// copies share their advanced lists' rows.

struct CodecRow {
    // Compared to the character, case included, so every spelling in use needs its own row: "XVID"
    // and "XVid" mean the same, and so do "H264" and "h264".
    const char* key;
    const char* encoder;
    // Tells apart choices that share an encoder: "DIVX", "XVID" and "MPEG4" all give mpeg4, with
    // the tag "DIVX", "xvid" or none.
    const char* tag;
};
constexpr CodecRow kVideoCodecs[] = {
    {"AV1", "libsvtav1", ""},
    {"Copy", "copy", ""},
    {"DIVX", "mpeg4", "DIVX"},
    {"FLV", "flv", ""},
    {"H263", "h263", ""},
    {"H264", "libx264", ""},
    {"H265", "libx265", ""},
    {"MPEG1VIDEO", "mpeg1video", ""},
    {"MPEG2VIDEO", "mpeg2video", ""},
    {"MPEG4", "mpeg4", ""},
    {"MSMPEG4", "msmpeg4", ""},
    {"RV10", "rv10", ""},
    {"RV20", "rv20", ""},
    {"UNCOMPRESSED", "rawvideo", ""},
    {"VP9", "libvpx-vp9", ""},
    {"WMV2", "wmv2", ""},
    {"XVID", "mpeg4", "xvid"},
    {"XVid", "mpeg4", "xvid"},
    {"h264", "libx264", ""},
    {"mpeg4", "mpeg4", ""},
};

// Several keys may lead to one encoder: "aac" and "mpeg4aac" both give libfaac, "MP3" and "mp3"
// both give libmp3lame.
struct AudioCodecRow {
    const char* key;
    const char* encoder;
};
constexpr AudioCodecRow kAudioCodecs[] = {
    {"Copy", "copy"},
    {"MP3", "libmp3lame"},
    {"aac", "libfaac"},
    {"ac3", "ac3"},
    {"amr_nb", "libopencore_amrnb"},
    {"flac", "flac"},
    {"mp2", "mp2"},
    {"mp3", "libmp3lame"},
    {"mpeg4aac", "libfaac"},
    {"opus", "libopus"},
    {"pcm_s16be", "pcm_s16be"},
    {"pcm_s16le", "pcm_s16le"},
    {"vorbis", "libvorbis"},
    {"wmav2", "wmav2"},
};

using Size = SizeChoice;
// Width and height stay 0 for "Auto" and "Original Video Size", so only the size column tells
// these two from the empty key, which is Pixels at 0 x 0.
struct SizeRow {
    const char* key;
    SizeChoice size;
    int width = 0;
    int height = 0;
};
// An empty list (an audio-only entry's) sets no size.
constexpr SizeRow kSizes[] = {
    {"", Size::Pixels, 0, 0},
    {"128 x 96   (SQCIF)", Size::Pixels, 128, 96},
    {"128 x 96 (SQCIF)", Size::Pixels, 128, 96},
    {"1280x720", Size::Pixels, 1280, 720},
    {"1280x752", Size::Pixels, 1280, 752},
    {"1280x960", Size::Pixels, 1280, 960},
    {"1440x1080", Size::Pixels, 1440, 1080},
    {"1440x810", Size::Pixels, 1440, 810},
    {"160 x 112", Size::Pixels, 160, 112},
    {"160 x 120", Size::Pixels, 160, 120},
    {"160 x 120 (QVGA)", Size::Pixels, 160, 120},
    {"176 x 120", Size::Pixels, 176, 120},
    {"176 x 144", Size::Pixels, 176, 144},
    {"176 x 144 (QCIF)", Size::Pixels, 176, 144},
    {"192 x 144", Size::Pixels, 192, 144},
    {"1920x1080", Size::Pixels, 1920, 1080},
    {"208 x 176", Size::Pixels, 208, 176},
    {"220 x 176", Size::Pixels, 220, 176},
    {"240 x 180", Size::Pixels, 240, 180},
    {"320 x 200", Size::Pixels, 320, 200},
    {"320 x 240", Size::Pixels, 320, 240},
    {"320 x 240 ", Size::Pixels, 320, 240},
    {"320 x 240 (VGA)", Size::Pixels, 320, 240},
    {"352 x 240", Size::Pixels, 352, 240},
    {"352 x 288 (CIF)", Size::Pixels, 352, 288},
    {"368 x 208", Size::Pixels, 368, 208},
    {"480 x 272", Size::Pixels, 480, 272},
    {"480 x 320", Size::Pixels, 480, 320},
    {"480 x 360", Size::Pixels, 480, 360},
    {"480 x 480", Size::Pixels, 480, 480},
    {"480 x 576", Size::Pixels, 480, 576},
    {"624 x 352", Size::Pixels, 624, 352},
    {"640 x 352", Size::Pixels, 640, 352},
    {"640 x 360", Size::Pixels, 640, 360},
    {"640 x 480", Size::Pixels, 640, 480},
    {"704 x 576 (4CIF)", Size::Pixels, 704, 576},
    {"704 x 576 (CIF)", Size::Pixels, 704, 576},
    {"720 x 404", Size::Pixels, 720, 404},
    {"720 x 406", Size::Pixels, 720, 406},
    {"720 x 480", Size::Pixels, 720, 480},
    {"720 x 576", Size::Pixels, 720, 576},
    {"960x480", Size::Pixels, 960, 480},
    {"960x640", Size::Pixels, 960, 640},
    {"Auto", Size::Auto},
    {"Original Video Size", Size::Source},
};

// Shared by the video and the audio table. "1500 Kbps" gives 1500000 and no level (-1); "Quality:
// High" gives the reverse, no bitrate (-1) and level 1.
struct BitrateRow {
    const char* key;
    int64_t bitsPerSecond;
    int qualityLevel = -1;
};
// An empty list (an audio-only entry's) and "Auto" ask for no bitrate (0).
constexpr BitrateRow kVideoBitrates[] = {
    {"", 0},
    {"1000 Kbps", 1000000},
    {"120 Kbps", 120000},
    {"1200 Kbps", 1200000},
    {"128 Kbps", 128000},
    {"1500 Kbps", 1500000},
    {"1600 Kbps", 1600000},
    {"1800 Kbps", 1800000},
    {"192 Kbps", 192000},
    {"200 Kbps", 200000},
    {"2000 Kbps", 2000000},
    {"216 Kbps", 216000},
    {"2200 Kbps", 2200000},
    {"2500 Kbps", 2500000},
    {"256 Kbps", 256000},
    {"2600 Kbps", 2600000},
    {"300 Kbps", 300000},
    {"3000 Kbps", 3000000},
    {"320 Kbps", 320000},
    {"384  Kbps", 384000},
    {"384 Kbps", 384000},
    {"400  Kbps", 400000},
    {"4000 Kbps", 4000000},
    {"448 Kbps", 448000},
    {"48 Kbps", 48000},
    {"5000 Kbps", 5000000},
    {"512 Kbps", 512000},
    {"600  Kbps", 600000},
    {"6000 Kbps", 6000000},
    {"64 Kbps", 64000},
    {"640 Kbps", 640000},
    {"768 Kbps", 768000},
    {"80 Kbps", 80000},
    {"800 Kbps", 800000},
    {"96 Kbps", 96000},
    {"Auto", 0},
    {"Quality: High", -1, 1},
    {"Quality: Highest", -1, 0},
    {"Quality: Low", -1, 3},
    {"Quality: Lowest", -1, 4},
    {"Quality: Normal", -1, 2},
};
// "Auto" and the empty key give -1 here but 0 in the video table, so the two tables cannot be
// merged even where their texts agree.
constexpr BitrateRow kAudioBitrates[] = {
    {"", -1},
    {"10200 bps", 10200},
    {"112 Kbps", 112000},
    {"12200 bps", 12200},
    {"128 Kbps", 128000},
    {"160 Kbps", 160000},
    {"192 Kbps", 192000},
    {"224 Kbps", 224000},
    {"256 Kbps", 256000},
    {"32 Kbps", 32000},
    {"320 Kbps", 320000},
    {"40 Kbps", 40000},
    {"4750 bps", 4750},
    {"48 Kbps", 48000},
    {"5150 bps", 5150},
    {"56 Kbps", 56000},
    {"5900 bps", 5900},
    {"64 Kbps", 64000},
    {"6700 bps", 6700},
    {"7400 bps", 7400},
    {"7950 bps", 7950},
    {"80 Kbps", 80000},
    {"96 Kbps", 96000},
    {"Auto", -1},
};

struct SampleRateRow {
    const char* key;
    int hz;
};
// The unit in a text carries no meaning: "8000 Hz", "8000  Hz" and "8000  bps" are three items
// that all give 8000.
constexpr SampleRateRow kSampleRates[] = {
    {"", -1},
    {"11025 Hz", 11025},
    {"12000 Hz", 12000},
    {"16000 Hz", 16000},
    {"16000 bps", 16000},
    {"22050 Hz", 22050},
    {"24000 Hz", 24000},
    {"32000 Hz", 32000},
    {"44100 Hz", 44100},
    {"48000 Hz", 48000},
    {"54000 Hz", 54000},
    {"8000  Hz", 8000},
    {"8000  bps", 8000},
    {"8000 Hz", 8000},
    {"96000 Hz", 96000},
    {"Auto", -1},
};

// Names the last column in the "Auto" row; the other rows leave that column out and stay false.
constexpr bool kAutoRate = true;
struct FrameRateRow {
    const char* key;
    // The denominator fixes the decimals that engineText prints: {150, 10} gives "15.0" and {15,
    // 1} gives "15", though the rates are equal. Reducing a fraction would change the text.
    FrameRate rate;
    bool automatic = false;
};
// "Auto" is 29.97 unless the entry keeps the source's rate; " Auto" with its
// blank (the lists a window starts with) names no rate at all.
constexpr FrameRateRow kFrameRates[] = {
    {"", {0, 0}},
    {" Auto", {0, 0}},
    {"10.0 fps", {100, 10}},
    {"11 fps", {11, 1}},
    {"14.985 fps", {14985, 1000}},
    {"15 fps", {15, 1}},
    {"15.0 fps", {150, 10}},
    {"20 fps", {20, 1}},
    {"20.0 fps", {200, 10}},
    {"23.975 fps", {23975, 1000}},
    {"23.976 fps", {23976, 1000}},
    {"24 fps", {24, 1}},
    {"25 fps", {25, 1}},
    {"25 fps [PAL]", {25, 1}},
    {"25.0 fps", {250, 10}},
    {"25.0 fps [PAL]", {250, 10}},
    {"29.97 fps", {2997, 100}},
    {"29.97 fps [NTSC]", {2997, 100}},
    {"30 fps", {30, 1}},
    {"30.0 fps", {300, 10}},
    {"Auto", {2997, 100}, kAutoRate},
};

struct ChannelRow {
    const char* key;
    int channels;
};
// There is no row for the empty key, so an empty channel list gives an unknown value with 0
// channels.
constexpr ChannelRow kChannels[] = {{"Stereo", 2}, {"Mono", 1}};

struct AspectRow {
    const char* key;
    // Empty for "Original" too; there known is true, which sets it apart from a key the table does
    // not hold.
    const char* aspect;
};
constexpr AspectRow kAspects[] = {{"Original", ""}, {"4:3 (Standard", "4:3"}, {"16:9 (Wide Screen)", "16:9"}};

// The position is the quality level and agrees with the "Quality:" rows of kVideoBitrates:
// "Higher" and "Quality: High" are both 1. Reordering the names would change the level each key
// gives.
constexpr const char* kQualityLevels[] = {"Highest", "Higher", "Normal", "Lower", "Lowest"};
// itemValue reads these by position; the second is the one that turns the letterbox on.
constexpr const char* kLetterBoxes[] = {"None", "LetterBox"};

// Row and N are deduced from the table passed in, so one scan serves every table whose rows have a
// member called key. fill copies the columns that only this row type has.
template <typename Row, size_t N, typename Fill>
ItemValue lookUp(const Row (&rows)[N], const QString& key, Fill fill)
{
    // Returned with its defaults and known false when no row matches.
    ItemValue value;
    for (const Row& row : rows) {
        if (key != QLatin1String(row.key)) continue;
        value.known = true;
        fill(row, value);
        break;
    }
    return value;
}

// The local static is built at the first call, so even code that runs during static initialisation
// finds it ready. It begins empty, which displayText takes as "show the key".
DisplayTexts& displayTexts()
{
    static DisplayTexts texts;
    return texts;
}

}  // namespace

QString FrameRate::engineText() const
{
    // The "no rate" value 0/0 ends here, before it could reach the division below.
    if (den <= 0) return {};
    if (den == 1) return QString::number(num);
    int decimals = 0;
    // Counts the zeros of the denominator, which must be a power of ten: 1000 passes through 1000,
    // 100 and 10 and gives 3.
    for (int d = den; d > 1; d /= 10) ++decimals;
    // The remainder is padded with zeros to that width. 14985/1000 splits into 14 and 985 and
    // gives "14.985"; 1005/100 leaves 5, which must become "05" to read "10.05" and not "10.5".
    return QString::number(num / den) + u'.' + QStringLiteral("%1").arg(num % den, decimals, 10, QLatin1Char('0'));
}

QString ItemValue::frameSizeText() const
{
    // Source and Auto carry 0 x 0 and give an empty text as well, so a caller has to look at size
    // to tell them from "no size is set".
    if (width <= 0 || height <= 0) return {};
    return QString::number(width) + u'x' + QString::number(height);
}

ItemValue itemValue(ListId list, const QString& key)
{
    switch (list) {
    case ListId::VideoCodec: {
        ItemValue value = lookUp(kVideoCodecs, key, [](const CodecRow& row, ItemValue& value) {
            value.encoder = QLatin1String(row.encoder);
            value.encoderTag = QLatin1String(row.tag);
        });
        // a codec the table does not know names its FFmpeg encoder itself,
        // which the engine then looks for (and names when it is missing)
        if (!value.known) value.encoder = key.trimmed().toLower();
        return value;
    }
    case ListId::AudioCodec: {
        ItemValue value = lookUp(kAudioCodecs, key, [](const AudioCodecRow& row, ItemValue& value) {
            value.encoder = QLatin1String(row.encoder);
        });
        // As for video, known stays false although an encoder is set: " ALAC " would give "alac".
        // An empty key gives an empty encoder.
        if (!value.known) value.encoder = key.trimmed().toLower();
        return value;
    }
    case ListId::VideoSize:
    case ListId::SimpleVideoSize:
        return lookUp(kSizes, key, [](const SizeRow& row, ItemValue& value) {
            value.size = row.size;
            value.width = row.width;
            value.height = row.height;
        });
    case ListId::VideoBitrate:
        return lookUp(kVideoBitrates, key, [](const BitrateRow& row, ItemValue& value) {
            value.bitsPerSecond = row.bitsPerSecond;
            value.qualityLevel = row.qualityLevel;
        });
    // Audio rows have no quality level, so the field is left at -1.
    case ListId::AudioBitrate:
        return lookUp(kAudioBitrates, key,
                      [](const BitrateRow& row, ItemValue& value) { value.bitsPerSecond = row.bitsPerSecond; });
    case ListId::SamplingRate:
        return lookUp(kSampleRates, key,
                      [](const SampleRateRow& row, ItemValue& value) { value.sampleRateHz = row.hz; });
    case ListId::VideoFramerate:
    case ListId::SimpleVideoFramerate:
        return lookUp(kFrameRates, key, [](const FrameRateRow& row, ItemValue& value) {
            value.rate = row.rate;
            value.automaticRate = row.automatic;
        });
    case ListId::AudioChannels:
    case ListId::SimpleAudioChannels:
        return lookUp(kChannels, key, [](const ChannelRow& row, ItemValue& value) { value.channels = row.channels; });
    case ListId::AspectRatio:
        return lookUp(kAspects, key, [](const AspectRow& row, ItemValue& value) { value.aspect = QLatin1String(row.aspect); });
    case ListId::VideoQuality:
    case ListId::AudioQuality: {
        ItemValue value;
        for (int level = 0; level < int(std::size(kQualityLevels)); ++level)
            if (key == QLatin1String(kQualityLevels[level])) {
                value.known = true;
                value.qualityLevel = level;
            }
        return value;
    }
    case ListId::LetterBox: {
        ItemValue value;
        // Any other text, the empty one included, is unknown and reads as no letterbox.
        value.known = key == QLatin1String(kLetterBoxes[0]) || key == QLatin1String(kLetterBoxes[1]);
        value.letterBox = key == QLatin1String(kLetterBoxes[1]);
        return value;
    }
    // Count is no list. Naming it in place of a default lets the compiler warn when a new ListId
    // has no case here.
    case ListId::Count:
        break;
    }
    return {};
}

QString displayText(ListId list, const QString& key)
{
    const DisplayTexts& texts = displayTexts();
    // An empty std::function tests false; calling it would throw, so the key itself is the answer
    // then.
    return texts ? texts(list, key) : key;
}

// The output entry list has no ListId of its own, so Count stands for it; a replacing function
// must be ready for that value.
QString entryDisplayText(const QString& key)
{
    return displayText(ListId::Count, key);
}

// Counts from the next displayText call on; texts already handed out stay as they are.
void setDisplayTexts(DisplayTexts texts)
{
    displayTexts() = std::move(texts);
}

}  // namespace profiles
