#include "profiles/Catalogue.h"


namespace {

// Columns after the preset: disc standard, forced container, lists read as
// numbers, source rate on "Auto", simple-view start, mono first, copies
// streams, encoders in place of a copy; trailing defaults left out.
using D = DiscTarget;
using S = SimpleStart;

const std::array<OutputEntry, kOutputFormatCount> kOutputEntries = {{
    {{"3GP - Mobile Video Format (*.3gp)", "3GP", 0}, "Preset3GP", nullptr, D::None, nullptr, true, false, S::FirstLevel, true},
    {{"3G2 - Mobile Video Format (*.3g2)", "3G2", 1}, "Preset3G2", nullptr},
    {{"Apple iPad (*.mp4)", "MP4", 2}, "PresetiPad", nullptr},
    {{"Apple iPod (*.mp4)", "MP4", 3}, "PresetiPod", nullptr},
    {{"Apple iPod Nano (*.mp4)", "MP4", 4}, "PresetiPodNano", nullptr},
    {{"Apple iPod Video For TV (*.mp4)", "MP4", 6}, "PresetiPodTV", nullptr},
    {{"Apple TV (*.mp4)", "MP4", 10}, "PresetAppleTV", nullptr},
    {{"Apple iPod Touch (*.mp4)", "MP4", 13}, "PresetiPodTouch", nullptr},
    {{"Apple iPad Mini (*.mp4)", "MP4", 16}, "PresetiPadMini", nullptr},
    {{"Apple iPhone (*.mp4)", "MP4", 18}, "PresetiPhone", nullptr},
    {{"Apple iPhone Video For TV (*.mp4)", "MP4", 21}, "PresetiPhoneTV", nullptr},
    {{"AVI - Audio Video Interleave (*.avi)", "AVI", 22}, "PresetAVI", nullptr},
    {{"MOV - QuickTime Video (*.mov)", "MOV", 26}, "PresetMOV", nullptr},
    {{"MP4 - MPEG4 Video (*.mp4)", "MP4", 27}, "PresetMP4", nullptr},
    {{"RM - Real Video (*.rm)", "RM", 30}, "PresetRM", nullptr, D::None, nullptr, true, false, S::NormalVideo},
    {{"WMV - Windows Media Video (*.wmv)", "WMV", 31}, "PresetWMV", nullptr},
    {{"SWF - Flash Swf (*.swf)", "SWF", 32}, "PresetFlash", nullptr, D::None, nullptr, true, false, S::NormalOnSwitch},
    {{"FLV - Flash Video (*.flv)", "FLV", 33}, "PresetFlash", nullptr, D::None, nullptr, true, false, S::NormalOnSwitch},
    {{"Video CD (*.mpg)", "MPG", 34}, "PresetVCD", nullptr, D::VCD, nullptr, false},
    {{"Super Video CD (*.mpg)", "MPG", 35}, "PresetSVCD", nullptr, D::SVCD, nullptr, false},
    {{"AAC - Advance Audio Coding (*.aac)", "AAC", 37}, "PresetAAC", nullptr},
    {{"ASF - Advance Streaming Format (*.asf)", "ASF", 38}, "PresetASF", nullptr},
    {{"AU - SUN Audio (*.au)", "AU", 39}, "PresetAU", nullptr},
    {{"M4A - Mpeg4 Audio File (*.m4a)", "M4A", 40}, "PresetM4A", nullptr},
    {{"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3", 41}, "PresetMPEGAudio", "mp3"},
    {{"OGG - Ogg Vorbis Audio (*.ogg)", "OGG", 42}, "PresetOGG", nullptr},
    {{"RA - Real Audio (*.ra)", "RA", 43}, "PresetRA", nullptr},
    {{"WAV - Waveform Audio (*.wav)", "WAV", 44}, "PresetWAV", nullptr},
    {{"WMA - Windows Media Audio (*.wma)", "WMA", 45}, "PresetWMA", nullptr},
    {{"MP2 - Mpeg Layer2 Audio (*.mp2)", "MP2", 46}, "PresetMPEGAudio", "mp2"},
    {{"DVD - DVD Mpeg2 Format (*.mpg)", "MPG", 47}, "PresetDVD", nullptr, D::DVD, nullptr, false},
    {{"MPEG Movie (*.mpg)", "MPG", 48}, "PresetMPEG", nullptr},
    {{"Zune Mpeg4 Video (*.mp4)", "MP4", 49}, "PresetZune", nullptr},
    {{"PSP Video (*.mp4)", "MP4", 53}, "PresetPSP", nullptr},
    {{"PS3 Video (*.mp4)", "MP4", 58}, "PresetPS3", nullptr},
    {{"Archos AV700 (*.avi)", "AVI", 64}, "PresetArchosAV700", nullptr},
    {{"BlackBerry MPEG-4 Video (*.mp4)", "MP4", 67}, "PresetBlackBerry", nullptr},
    {{"Android Video for Mobile and Tablet (*.mp4)", "MP4", 73}, "PresetAndroid", nullptr},
    {{"MP4 Video for SmartPhone (*.mp4)", "MP4", 74}, "PresetSmartPhone", nullptr},
    {{"Samsung Galaxy Series (*.mp4)", "MP4", 75}, "PresetSamsungGalaxy", nullptr, D::None, nullptr, true, false, S::NormalVideo},
    {{"Kindle Fire (*.mp4)", "MP4", 76}, "PresetKindleFire", nullptr},
    // the modern group; OutFormat names the file type as the others do,
    // the container behind it is forced
    {{"MKV - Matroska Video (*.mkv)", "MKV", 77}, "PresetMKV", nullptr, D::None, "matroska", true, true},
    {{"WebM - VP9 Video (*.webm)", "WEBM", 78}, "PresetWebMVP9", nullptr, D::None, "webm", true, true,
     S::FirstLevel, false, false, "VP9", "opus"},
    {{"WebM - AV1 Video (*.webm)", "WEBM", 79}, "PresetWebMAV1", nullptr, D::None, "webm", true, true,
     S::FirstLevel, false, false, "AV1", "opus"},
    {{"MP4 - H.265/HEVC Video (*.mp4)", "MP4", 80}, "PresetMP4HEVC", nullptr, D::None, "mp4", true, true},
    {{"FLAC - Free Lossless Audio (*.flac)", "FLAC", 81}, "PresetFLAC", nullptr, D::None, "flac", true, true},
    {{"OPUS - Opus Audio (*.opus)", "OPUS", 82}, "PresetOpus", nullptr, D::None, "opus", true, true},
    // stream copy: the lists hold only "Copy", the job reads no number from them
    {{"MKV - Copy Streams, No Re-encoding (*.mkv)", "MKV", 83}, "PresetCopyMKV", nullptr, D::None, "matroska",
     false, true, S::FirstLevel, false, true},
    {{"MP4 - Copy Streams, No Re-encoding (*.mp4)", "MP4", 84}, "PresetCopyMP4", nullptr, D::None, "mp4", false,
     true, S::FirstLevel, false, true},
}};

std::array<TheAVCodec, kOutputFormatCount> codecRows()
{
    std::array<TheAVCodec, kOutputFormatCount> rows;
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = kOutputEntries[i].codec;
    return rows;
}

}  // namespace

const std::array<OutputEntry, kOutputFormatCount>& OutputEntryTable()
{
    return kOutputEntries;
}

const std::array<TheAVCodec, kOutputFormatCount> OutputFormatTable = codecRows();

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
    77, 78, 79, 80, 81, 82, 83, 84};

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

const OutputEntry* FindOutputEntry(const QString& comboText)
{
    for (const auto& row : kOutputEntries)
        if (row.codec.ComboText == comboText) return &row;
    return nullptr;
}
