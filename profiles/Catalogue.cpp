#include "profiles/Catalogue.h"


const std::array<TheAVCodec, kOutputFormatCount> OutputFormatTable = {{
    {"3GP - Mobile Video Format (*.3gp)", "3GP", 0},
    {"3G2 - Mobile Video Format (*.3g2)", "3G2", 1},
    {"Apple iPad (*.mp4)", "MP4", 2},
    {"Apple iPod (*.mp4)", "MP4", 3},
    {"Apple iPod Nano (*.mp4)", "MP4", 4},
    {"Apple iPod Video For TV (*.mp4)", "MP4", 6},
    {"Apple TV (*.mp4)", "MP4", 10},
    {"Apple iPod Touch (*.mp4)", "MP4", 13},
    {"Apple iPad Mini (*.mp4)", "MP4", 16},
    {"Apple iPhone (*.mp4)", "MP4", 18},
    {"Apple iPhone Video For TV (*.mp4)", "MP4", 21},
    {"AVI - Audio Video Interleave (*.avi)", "AVI", 22},
    {"MOV - QuickTime Video (*.mov)", "MOV", 26},
    {"MP4 - MPEG4 Video (*.mp4)", "MP4", 27},
    {"RM - Real Video (*.rm)", "RM", 30},
    {"WMV - Windows Media Video (*.wmv)", "WMV", 31},
    {"SWF - Flash Swf (*.swf)", "SWF", 32},
    {"FLV - Flash Video (*.flv)", "FLV", 33},
    {"Video CD (*.mpg)", "MPG", 34},
    {"Super Video CD (*.mpg)", "MPG", 35},
    {"AAC - Advance Audio Coding (*.aac)", "AAC", 37},
    {"ASF - Advance Streaming Format (*.asf)", "ASF", 38},
    {"AU - SUN Audio (*.au)", "AU", 39},
    {"M4A - Mpeg4 Audio File (*.m4a)", "M4A", 40},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3", 41},
    {"OGG - Ogg Vorbis Audio (*.ogg)", "OGG", 42},
    {"RA - Real Audio (*.ra)", "RA", 43},
    {"WAV - Waveform Audio (*.wav)", "WAV", 44},
    {"WMA - Windows Media Audio (*.wma)", "WMA", 45},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)", "MP2", 46},
    {"DVD - DVD Mpeg2 Format (*.mpg)", "MPG", 47},
    {"MPEG Movie (*.mpg)", "MPG", 48},
    {"Zune Mpeg4 Video (*.mp4)", "MP4", 49},
    {"PSP Video (*.mp4)", "MP4", 53},
    {"PS3 Video (*.mp4)", "MP4", 58},
    {"Archos AV700 (*.avi)", "AVI", 64},
    {"BlackBerry MPEG-4 Video (*.mp4)", "MP4", 67},
    {"Android Video for Mobile and Tablet (*.mp4)", "MP4", 73},
    {"MP4 Video for SmartPhone (*.mp4)", "MP4", 74},
    {"Samsung Galaxy Series (*.mp4)", "MP4", 75},
    {"Kindle Fire (*.mp4)", "MP4", 76},
    // the modern group; OutFormat names the file type as the others do,
    // the container behind it is matroska, webm, mp4, flac and opus
    {"MKV - Matroska Video (*.mkv)", "MKV", 77},
    {"WebM - VP9 Video (*.webm)", "WEBM", 78},
    {"WebM - AV1 Video (*.webm)", "WEBM", 79},
    {"MP4 - H.265/HEVC Video (*.mp4)", "MP4", 80},
    {"FLAC - Free Lossless Audio (*.flac)", "FLAC", 81},
    {"OPUS - Opus Audio (*.opus)", "OPUS", 82},
}};

const QString kOutputFormatSeparator = QString(14, QLatin1Char(' ')) + QString(41, QLatin1Char('-'));
const QString kOutputFormatSeparatorMark = QString(14, QLatin1Char(' ')) + QString(4, QLatin1Char('-'));

namespace {

constexpr int kSeparator = -1;

// The list order: video containers, audio formats, the device groups, then
// the modern group. Stored settings hold list indexes, so new entries only
// ever go at the end.
constexpr std::array<int, kOutputFormatListCount> kListNumbers = {
    0, 1, 38, 22, 47, 33, 26, 27, 48, 30, 32, 35, 34, 31, kSeparator,
    37, 39, 40, 46, 41, 42, 43, 44, 45, kSeparator,
    2, 16, 18, 21, kSeparator,
    3, 4, 13, 6, 10, kSeparator,
    73, 75, 76, 67, 74, 53, 58, 64, 49, kSeparator,
    77, 78, 79, 80, 81, 82};

const TheAVCodec* findByNumber(int number)
{
    for (const auto& row : OutputFormatTable)
        if (row.Number == number) return &row;
    return nullptr;
}

}  // namespace

const std::array<int, kOutputFormatListCount>& OutputFormatListNumbers()
{
    return kListNumbers;
}

const QStringList& OutputFormatListItems()
{
    static const QStringList items = [] {
        QStringList list;
        for (int number : kListNumbers) {
            const TheAVCodec* row = number == kSeparator ? nullptr : findByNumber(number);
            list << (row ? row->ComboText : kOutputFormatSeparator);
        }
        return list;
    }();
    return items;
}

const TheAVCodec* FindOutputFormat(const QString& comboText)
{
    for (const auto& row : OutputFormatTable)
        if (row.ComboText == comboText) return &row;
    return nullptr;
}
