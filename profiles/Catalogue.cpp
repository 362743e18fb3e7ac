/*
 * Holds the output formats and the order in which they are listed. Each format is written once in
 * kOutputEntries; OutputFormatTable copies the codec part of those rows, and kListNumbers arranges
 * them by Number, with separators between the groups. The list texts are built from that order on
 * first use. Going back from a chosen text to its row is a search by ComboText, in either table.
 */
#include "profiles/Catalogue.h"


namespace {

// One row per entry; a field left out has the default OutputEntry gives it.
using D = DiscTarget;
using S = SimpleStart;

// The last value in codec is the Number that kListNumbers refers to. It has gaps and is not the
// array index: MOV has Number 26 but sits at index 12. A new entry needs a Number and a ComboText
// of its own, because the lookups stop at the first match, and it also needs a place in
// kListNumbers to be listed. Presets may be shared: MP3 and MP2 both name PresetMPEGAudio and
// differ in presetArgument. Designated fields must keep the order in which OutputEntry declares
// them.
const std::array<OutputEntry, kOutputFormatCount> kOutputEntries = {{
    {.codec = {"3GP - Mobile Video Format (*.3gp)", "3GP", 0}, .preset = "Preset3GP", .monoFirst = true},
    {.codec = {"3G2 - Mobile Video Format (*.3g2)", "3G2", 1}, .preset = "Preset3G2"},
    {.codec = {"Apple iPad (*.mp4)", "MP4", 2}, .preset = "PresetiPad"},
    {.codec = {"Apple iPod (*.mp4)", "MP4", 3}, .preset = "PresetiPod"},
    {.codec = {"Apple iPod Nano (*.mp4)", "MP4", 4}, .preset = "PresetiPodNano"},
    {.codec = {"Apple iPod Video For TV (*.mp4)", "MP4", 6}, .preset = "PresetiPodTV"},
    {.codec = {"Apple TV (*.mp4)", "MP4", 10}, .preset = "PresetAppleTV"},
    {.codec = {"Apple iPod Touch (*.mp4)", "MP4", 13}, .preset = "PresetiPodTouch"},
    {.codec = {"Apple iPad Mini (*.mp4)", "MP4", 16}, .preset = "PresetiPadMini"},
    {.codec = {"Apple iPhone (*.mp4)", "MP4", 18}, .preset = "PresetiPhone"},
    {.codec = {"Apple iPhone Video For TV (*.mp4)", "MP4", 21}, .preset = "PresetiPhoneTV"},
    {.codec = {"AVI - Audio Video Interleave (*.avi)", "AVI", 22}, .preset = "PresetAVI"},
    {.codec = {"MOV - QuickTime Video (*.mov)", "MOV", 26}, .preset = "PresetMOV"},
    {.codec = {"MP4 - MPEG4 Video (*.mp4)", "MP4", 27}, .preset = "PresetMP4"},
    {.codec = {"RM - Real Video (*.rm)", "RM", 30}, .preset = "PresetRM", .simpleStart = S::NormalVideo},
    {.codec = {"WMV - Windows Media Video (*.wmv)", "WMV", 31}, .preset = "PresetWMV"},
    {.codec = {"SWF - Flash Swf (*.swf)", "SWF", 32}, .preset = "PresetFlash", .simpleStart = S::NormalOnSwitch},
    {.codec = {"FLV - Flash Video (*.flv)", "FLV", 33}, .preset = "PresetFlash", .simpleStart = S::NormalOnSwitch},
    {.codec = {"Video CD (*.mpg)", "MPG", 34}, .preset = "PresetVCD", .disc = D::VCD, .listsExtracted = false},
    {.codec = {"Super Video CD (*.mpg)", "MPG", 35}, .preset = "PresetSVCD", .disc = D::SVCD, .listsExtracted = false},
    {.codec = {"AAC - Advance Audio Coding (*.aac)", "AAC", 37}, .preset = "PresetAAC"},
    {.codec = {"ASF - Advance Streaming Format (*.asf)", "ASF", 38}, .preset = "PresetASF"},
    {.codec = {"AU - SUN Audio (*.au)", "AU", 39}, .preset = "PresetAU"},
    {.codec = {"M4A - Mpeg4 Audio File (*.m4a)", "M4A", 40}, .preset = "PresetM4A"},
    {.codec = {"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3", 41}, .preset = "PresetMPEGAudio", .presetArgument = "mp3"},
    {.codec = {"OGG - Ogg Vorbis Audio (*.ogg)", "OGG", 42}, .preset = "PresetOGG"},
    {.codec = {"RA - Real Audio (*.ra)", "RA", 43}, .preset = "PresetRA"},
    {.codec = {"WAV - Waveform Audio (*.wav)", "WAV", 44}, .preset = "PresetWAV"},
    {.codec = {"WMA - Windows Media Audio (*.wma)", "WMA", 45}, .preset = "PresetWMA"},
    {.codec = {"MP2 - Mpeg Layer2 Audio (*.mp2)", "MP2", 46}, .preset = "PresetMPEGAudio", .presetArgument = "mp2"},
    {.codec = {"DVD - DVD Mpeg2 Format (*.mpg)", "MPG", 47}, .preset = "PresetDVD", .disc = D::DVD,
     .listsExtracted = false},
    {.codec = {"MPEG Movie (*.mpg)", "MPG", 48}, .preset = "PresetMPEG"},
    {.codec = {"Zune Mpeg4 Video (*.mp4)", "MP4", 49}, .preset = "PresetZune"},
    {.codec = {"PSP Video (*.mp4)", "MP4", 53}, .preset = "PresetPSP"},
    {.codec = {"PS3 Video (*.mp4)", "MP4", 58}, .preset = "PresetPS3"},
    {.codec = {"Archos AV700 (*.avi)", "AVI", 64}, .preset = "PresetArchosAV700"},
    {.codec = {"BlackBerry MPEG-4 Video (*.mp4)", "MP4", 67}, .preset = "PresetBlackBerry"},
    {.codec = {"Android Video for Mobile and Tablet (*.mp4)", "MP4", 73}, .preset = "PresetAndroid"},
    {.codec = {"MP4 Video for SmartPhone (*.mp4)", "MP4", 74}, .preset = "PresetSmartPhone"},
    {.codec = {"Samsung Galaxy Series (*.mp4)", "MP4", 75}, .preset = "PresetSamsungGalaxy",
     .simpleStart = S::NormalVideo},
    {.codec = {"Kindle Fire (*.mp4)", "MP4", 76}, .preset = "PresetKindleFire"},
    // the modern group; OutFormat names the file type as the others do,
    // the container behind it is forced
    {.codec = {"MKV - Matroska Video (*.mkv)", "MKV", 77}, .preset = "PresetMKV", .container = "matroska",
     .sourceRateOnAuto = true},
    {.codec = {"WebM - VP9 Video (*.webm)", "WEBM", 78}, .preset = "PresetWebMVP9", .container = "webm",
     .sourceRateOnAuto = true, .videoInsteadOfCopy = "VP9", .audioInsteadOfCopy = "opus"},
    {.codec = {"WebM - AV1 Video (*.webm)", "WEBM", 79}, .preset = "PresetWebMAV1", .container = "webm",
     .sourceRateOnAuto = true, .videoInsteadOfCopy = "AV1", .audioInsteadOfCopy = "opus"},
    {.codec = {"MP4 - H.265/HEVC Video (*.mp4)", "MP4", 80}, .preset = "PresetMP4HEVC", .container = "mp4",
     .sourceRateOnAuto = true},
    {.codec = {"FLAC - Free Lossless Audio (*.flac)", "FLAC", 81}, .preset = "PresetFLAC", .container = "flac",
     .sourceRateOnAuto = true},
    {.codec = {"OPUS - Opus Audio (*.opus)", "OPUS", 82}, .preset = "PresetOpus", .container = "opus",
     .sourceRateOnAuto = true},
    // stream copy: the lists hold only "Copy", the job reads no number from them
    {.codec = {"MKV - Copy Streams, No Re-encoding (*.mkv)", "MKV", 83}, .preset = "PresetCopyMKV",
     .container = "matroska", .listsExtracted = false, .sourceRateOnAuto = true, .copiesStreams = true},
    {.codec = {"MP4 - Copy Streams, No Re-encoding (*.mp4)", "MP4", 84}, .preset = "PresetCopyMP4", .container = "mp4",
     .listsExtracted = false, .sourceRateOnAuto = true, .copiesStreams = true},
}};

// Copies row by row, so an index means the same format in OutputFormatTable as in kOutputEntries.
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

// Objects in one source file are initialised from top to bottom, so this has to stay below
// kOutputEntries, which codecRows reads.
const std::array<TheAVCodec, kOutputFormatCount> OutputFormatTable = codecRows();

const QString kOutputFormatSeparator = QString(14, QLatin1Char(' ')) + QString(41, QLatin1Char('-'));
// The mark is the beginning of the full separator: the same 14 spaces, then 4 of its 41 dashes. A
// prefix test with it recognises a separator line; changing the indent of one string means
// changing the other.
const QString kOutputFormatSeparatorMark = QString(14, QLatin1Char(' ')) + QString(4, QLatin1Char('-'));

namespace {

// Stands for a separator line in kListNumbers. It must stay a value that no entry uses as its
// Number, and 0 is taken by 3GP. Since missing array elements are filled with 0, a
// kOutputFormatListCount larger than the written list would repeat 3GP at the end.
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

// Searches by Number because the gaps rule out indexing. The pointer leads into OutputFormatTable,
// which lives as long as the program, so callers neither free it nor copy the row.
const TheAVCodec* findByNumber(int number)
{
    for (const auto& row : OutputFormatTable)
        if (row.Number == number) return &row;
    return nullptr;
}

}  // namespace

// Runs parallel to OutputFormatListItems: the same index gives the number here and the text there.
// Index 14 is the first separator and holds -1, and index 15 is AAC with number 37.
const std::array<int, kOutputFormatListCount>& OutputFormatListNumbers()
{
    return kListNumbers;
}

const QStringList& OutputFormatListItems()
{
    // Built once, on the first call, and shared afterwards. That call must come after this file's
    // tables and separator string are initialised, so it does not belong in the initialiser of a
    // global elsewhere.
    static const QStringList items = [] {
        QStringList list;
        for (int number : kListNumbers) {
            const TheAVCodec* row = number == kSeparator ? nullptr : findByNumber(number);
            // A number without a row also becomes a separator line rather than being left out, so
            // the later items keep their indexes.
            list << (row ? row->ComboText : kOutputFormatSeparator);
        }
        return list;
    }();
    return items;
}

// The text must match exactly, including case and the file pattern in brackets. A separator line
// or an unknown text gives null, which callers have to check for.
const TheAVCodec* FindOutputFormat(const QString& comboText)
{
    for (const auto& row : OutputFormatTable)
        if (row.ComboText == comboText) return &row;
    return nullptr;
}

// Same search as FindOutputFormat, but it returns the full entry with preset, disc and container
// settings. Its codec is a separate object from the row in OutputFormatTable, so compare the two
// by Number or text, not by address.
const OutputEntry* FindOutputEntry(const QString& comboText)
{
    for (const auto& row : kOutputEntries)
        if (row.codec.ComboText == comboText) return &row;
    return nullptr;
}
