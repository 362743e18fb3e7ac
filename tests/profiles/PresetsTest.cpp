// The lists each output entry puts into the advanced view, to the character:
// every entry, with every named list and every odd item (double blanks,
// trailing blank, lower-case codecs, single-item lists).
#include "profiles/Catalogue.h"
#include "profiles/PresetTables.h"
#include "tests/profiles/ProfilesTestSupport.h"

using namespace profilestest;
using L = QStringList;

namespace {

// These texts are compared exactly, so blanks and bracketed names matter. The list must stay above
// those built from it: objects in one source file are initialized in order of definition, and a
// sum placed earlier would read a list that is not built yet.
const L kSizeSD = {"Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120",
                   "176 x 144 (QCIF)", "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200",
                   "320 x 240 (VGA)", "352 x 240", "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480",
                   "480 x 576", "624 x 352", "640 x 352", "640 x 480", "704 x 576 (4CIF)", "720 x 480",
                   "720 x 576"};
// The 23 items above plus seven larger sizes, 30 in all. The added ones are written without blanks
// around the x, and that spelling is part of what is checked.
const L kSizeFull = kSizeSD + L{"960x480", "960x640", "1280x720", "1280x960", "1440x810", "1440x1080", "1920x1080"};
// Differs from the full list only by leaving out 960x480 and 960x640. Using the wrong one of the
// two shows up as a mismatch of just those items.
const L kSizeStandard = kSizeSD + L{"1280x720", "1280x960", "1440x810", "1440x1080", "1920x1080"};
// Has no "Original Video Size", so the rows using it must select a real size; both select "176 x
// 144 (QCIF)".
const L kSize3GP = {"128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 144 (QCIF)", "208 x 176", "220 x 176",
                    "320 x 240 (VGA)", "352 x 288 (CIF)"};
// Also without the original size. One row appends larger sizes to it, so a change here reaches
// that row as well.
const L kSizeMobile = {"480 x 320", "640 x 480", "640 x 360", "720 x 404"};
// Seventeen rates. The AVI row spells out its own list because it lacks 1600 and 2000 Kbps, so it
// cannot use this one.
const L kVbrStandard = {"192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps",
                        "768 Kbps", "1000 Kbps", "1200 Kbps", "1500 Kbps", "1600 Kbps", "2000 Kbps",
                        "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
const L kVbrApple = {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};
// The five rates of the list above with 1800 Kbps added before the last one.
const L kVbrAndroid = {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};
// The list that offers "Auto", with its rates free of [PAL] and [NTSC]. Rows that use it select
// "Auto", "15.0 fps" or "29.97 fps".
const L kFpsStandard = {"Auto", "14.985 fps", "15.0 fps", "23.975 fps", "25.0 fps", "29.97 fps", "30.0 fps"};
// Mixes "15 fps" without decimals and "20.0 fps" with them. The decimals are part of the text, and
// the rate handed to the engine keeps them.
const L kFpsPalNtsc = {"15 fps", "20.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
// Shares its last four items with the list above but begins with "14.985 fps" and "15.0 fps", so
// the two cannot stand in for each other.
const L kFpsMobile = {"14.985 fps", "15.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
// Thirteen rates in rising order. The order matters beyond the comparison, because one row takes
// the first twelve by position to leave out 320 Kbps.
const L kAbrStandard = {"32 Kbps", "40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps",
                        "128 Kbps", "160 Kbps", "192 Kbps", "224 Kbps", "256 Kbps", "320 Kbps"};
// The middle part of the standard list, from 64 to 160 Kbps.
const L kAbrShort = {"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps"};
const L kSrStandard = {"8000 Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
// The same rates as the standard list; only the first item differs, by a second blank in "8000
// Hz". Tidying that blank away would break the rows that expect it.
const L kSrTwoBlank = {"8000  Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
// The FLV row writes the same three items out, and a later test requires both flash entries to end
// up equal.
const L kSrFlash = {"11025 Hz", "22050 Hz", "44100 Hz"};
const L kSizeiPod = {"320 x 240", "640 x 480", "720 x 406"};
const L kVbrTV = {"320 Kbps", "448 Kbps", "512 Kbps", "640 Kbps", "768 Kbps",
                  "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};
// Here "20 fps", "25 fps [PAL]" and "30 fps" carry no decimals, unlike in the PAL and NTSC list
// further up.
const L kFpsiPad = {"15 fps", "20 fps", "23.975 fps", "25 fps [PAL]", "29.97 fps [NTSC]", "30 fps"};
// The NTSC rate comes first and is the one selected by the rows that use this list.
const L kFpsDisc = {"29.97 fps [NTSC]", "25 fps [PAL]"};
// The five quality items come first, so each one's index is also its quality level: "Quality:
// High" is at index 1 and is level 1. The plain rates follow from index 5, making 22 items. It
// needs the standard list to be defined above.
const L kVbrQuality = L{"Quality: Highest", "Quality: High", "Quality: Normal", "Quality: Low", "Quality: Lowest"} +
                      kVbrStandard;

// items and the selected text of one list
struct Expected {
    // Compared in order and by exact text, so a moved item fails as much as a missing one.
    L items;
    // The text of the item that has to be selected, or empty for an empty list. It must match its
    // item to the character, trailing blank included, as in "320 x 240 ".
    QString selected;
};
// Stands for a list with no items and no selection. Qt treats a null and an empty string as equal,
// so it matches the current text of an empty combo box.
const Expected kEmpty = {{}, {}};

// The rows below are filled by position, and all seven lists have the same type. Two swapped
// columns would still compile and only show up as failing checks.
struct EntryCase {
    const char* entry;
    Expected videoCodec, videoSize, videoBitrate, frameRate, audioCodec, audioBitrate, sampleRate;
};

// One row per output entry, in the order entry, video codec, size, video bitrate, frame rate,
// audio codec, audio bitrate, sample rate. The rows are also walked in this order, so each entry
// is first tried on top of the lists its predecessor left. The named lists used here must be
// defined above, since their contents are copied in when the table is built.
const EntryCase kCases[] = {
    {"3GP - Mobile Video Format (*.3gp)", {{"MPEG4", "H263", "H264"}, "MPEG4"}, {kSize3GP, "176 x 144 (QCIF)"},
     {{"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"}, "128 Kbps"},
     {{"Auto", "11 fps", "14.985 fps", "15 fps"}, "Auto"}, {{"amr_nb", "mpeg4aac"}, "amr_nb"},
     {{"4750 bps", "5150 bps", "5900 bps", "6700 bps", "7400 bps", "7950 bps", "10200 bps", "12200 bps"}, "7400 bps"},
     {{"8000  bps", "16000 bps"}, "8000  bps"}},
    {"AVI - Audio Video Interleave (*.avi)", {{"MPEG4", "H264", "DIVX", "XVID", "UNCOMPRESSED"}, "MPEG4"},
     {kSizeFull, "Original Video Size"},
     {{"192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "1000 Kbps",
       "1200 Kbps", "1500 Kbps", "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"},
      "6000 Kbps"},
     {{"Auto", "15 fps", "20.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"}, "Auto"},
     {{"mp3", "mp2", "ac3", "pcm_s16le"}, "mp3"}, {kAbrStandard, "128 Kbps"}, {kSrStandard, "44100 Hz"}},
    {"DVD - DVD Mpeg2 Format (*.mpg)", {{"MPEG2VIDEO"}, "MPEG2VIDEO"}, {{"Auto"}, "Auto"}, {{"Auto"}, "Auto"},
     {{"29.97 fps [NTSC]", "25 fps [PAL]"}, "29.97 fps [NTSC]"}, {{"ac3"}, "ac3"}, {{"Auto"}, "Auto"},
     {{"Auto"}, "Auto"}},
    {"FLV - Flash Video (*.flv)", {{"FLV", "H264"}, "FLV"}, {kSizeStandard, "Original Video Size"},
     {kVbrStandard, "2500 Kbps"}, {kFpsStandard, "15.0 fps"}, {{"mp3"}, "mp3"}, {kAbrStandard, "64 Kbps"},
     {{"11025 Hz", "22050 Hz", "44100 Hz"}, "44100 Hz"}},
    {"MP4 - MPEG4 Video (*.mp4)", {{"MPEG4", "H264", "XVid"}, "MPEG4"}, {kSizeStandard, "Original Video Size"},
     {kVbrStandard, "6000 Kbps"}, {kFpsStandard, "Auto"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"MPEG Movie (*.mpg)", {{"MPEG1VIDEO", "MPEG2VIDEO"}, "MPEG1VIDEO"}, {kSizeFull, "Original Video Size"},
     {{"320 Kbps", "448 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps",
       "1800 Kbps", "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"},
      "6000 Kbps"},
     {kFpsPalNtsc, "29.97 fps [NTSC]"}, {{"mp2"}, "mp2"}, {kAbrShort, "128 Kbps"}, {kSrStandard, "44100 Hz"}},
    {"RM - Real Video (*.rm)", {{"RV10", "RV20"}, "RV10"}, {kSizeSD, "Original Video Size"},
     {{"384  Kbps", "400  Kbps", "600  Kbps", "1200 Kbps", "1800 Kbps", "2200 Kbps", "2600 Kbps", "3000 Kbps"},
      "1800 Kbps"},
     {kFpsStandard, "Auto"}, {{"ac3"}, "ac3"}, {kAbrStandard, "128 Kbps"}, {kSrTwoBlank, "48000 Hz"}},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)", kEmpty, kEmpty, kEmpty, kEmpty, {{"mp3"}, "mp3"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "48000 Hz"}},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)", kEmpty, kEmpty, kEmpty, kEmpty, {{"mp2"}, "mp2"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "48000 Hz"}},
    {"Apple iPad Mini (*.mp4)", {{"MPEG4"}, "MPEG4"}, {{"640 x 480"}, "640 x 480"}, {{"1800 Kbps"}, "1800 Kbps"},
     {{"15 fps", "20 fps", "23.975 fps", "25 fps [PAL]", "29.97 fps [NTSC]", "30 fps"}, "29.97 fps [NTSC]"},
     {{"aac"}, "aac"}, {{"128 Kbps"}, "128 Kbps"}, {{"44100 Hz"}, "44100 Hz"}},
    {"Apple iPhone (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"},
     {{"320 x 240", "480 x 320", "640 x 480", "720 x 480"}, "480 x 320"}, {kVbrApple, "1500 Kbps"},
     {kFpsPalNtsc, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrShort, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"Apple iPod Nano (*.mp4)", {{"MPEG4"}, "MPEG4"}, {{"320 x 240", "640 x 480"}, "320 x 240"},
     {{"320 Kbps", "448 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps"},
      "640 Kbps"},
     {kFpsPalNtsc, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrShort, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"Apple iPod Touch (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {{"320 x 240", "640 x 480", "720 x 406"}, "640 x 480"},
     {kVbrApple, "2500 Kbps"}, {kFpsStandard, "29.97 fps"}, {{"mpeg4aac", "ac3"}, "mpeg4aac"},
     {kAbrStandard, "128 Kbps"}, {kSrStandard, "44100 Hz"}},
    {"Apple iPhone Video For TV (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {{"640 x 480"}, "640 x 480"},
     {{"320 Kbps", "448 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps",
       "1800 Kbps", "2500 Kbps"},
      "1800 Kbps"},
     {kFpsPalNtsc, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrShort, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"Android Video for Mobile and Tablet (*.mp4)", {{"mpeg4", "h264"}, "mpeg4"}, {kSizeMobile, "640 x 480"},
     {kVbrAndroid, "2500 Kbps"}, {kFpsMobile, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"},
     {kAbrStandard, "128 Kbps"}, {kSrStandard, "44100 Hz"}},
    {"Samsung Galaxy Series (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"},
     {kSizeMobile + L{"1280x720", "1280x752", "1280x960", "1440x810", "1440x1080", "1920x1080"}, "640 x 480"},
     {kVbrAndroid + L{"3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"}, "2500 Kbps"}, {kFpsMobile, "30.0 fps"},
     {{"mpeg4aac"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"}, {kSrStandard, "44100 Hz"}},
    {"BlackBerry MPEG-4 Video (*.mp4)", {{"MPEG4"}, "MPEG4"}, {{"176 x 144", "240 x 180", "320 x 240"}, "320 x 240"},
     {{"80 Kbps", "120 Kbps", "200 Kbps", "256 Kbps", "300 Kbps", "512 Kbps"}, "300 Kbps"},
     {{"11 fps", "15 fps", "20 fps", "24 fps", "25 fps"}, "24 fps"}, {{"mpeg4aac"}, "mpeg4aac"},
     {{"40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps"}, "80 Kbps"}, {kSrStandard, "44100 Hz"}},
    {"PSP Video (*.mp4)", {{"MPEG4", "H264", "XVID"}, "MPEG4"},
     {{"160 x 112", "320 x 240", "368 x 208", "480 x 272"}, "368 x 208"}, {{"768 Kbps"}, "768 Kbps"},
     {{"14.985 fps", "29.97 fps"}, "29.97 fps"}, {{"mpeg4aac"}, "mpeg4aac"},
     {{"32 Kbps", "48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps"}, "128 Kbps"}, {{"24000 Hz"}, "24000 Hz"}},
    {"PS3 Video (*.mp4)", {{"H264"}, "H264"}, {{"640 x 480", "720 x 480", "720 x 576"}, "720 x 480"},
     {{"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps"}, "2500 Kbps"}, {{"29.97 fps"}, "29.97 fps"},
     {{"mpeg4aac"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"}, {kSrTwoBlank, "44100 Hz"}},
    {"Archos AV700 (*.avi)", {{"MPEG4"}, "MPEG4"},
     {{"Auto", "160 x 120", "320 x 240", "480 x 272", "720 x 480", "640 x 480"}, "720 x 480"},
     {{"1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"}, "2000 Kbps"}, {kFpsStandard, "Auto"},
     {{"mp3", "mp2"}, "mp3"}, {kAbrStandard, "128 Kbps"}, {kSrStandard, "48000 Hz"}},
    {"Zune Mpeg4 Video (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {{"320 x 240 ", "640 x 480"}, "320 x 240 "},
     {{"256 Kbps", "512 Kbps", "768 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps"}, "1500 Kbps"},
     {{"29.97 fps"}, "29.97 fps"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"}, {kSrTwoBlank, "44100 Hz"}},
    // the remaining entries, so that every entry's row is pinned
    {"3G2 - Mobile Video Format (*.3g2)", {{"MPEG4", "H263", "H264"}, "MPEG4"}, {kSize3GP, "176 x 144 (QCIF)"},
     {{"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"}, "128 Kbps"},
     {{"Auto", "11 fps", "14.985 fps", "15 fps"}, "Auto"}, {{"amr_nb", "mpeg4aac"}, "amr_nb"},
     {{"4750 bps", "5150 bps", "5900 bps", "6700 bps", "7400 bps", "7950 bps", "10200 bps", "12200 bps"}, "7400 bps"},
     {{"8000  bps", "16000 bps"}, "8000  bps"}},
    {"ASF - Advance Streaming Format (*.asf)", {{"MSMPEG4"}, "MSMPEG4"}, {kSizeStandard, "Original Video Size"},
     {kVbrStandard, "6000 Kbps"}, {kFpsStandard, "Auto"}, {{"mp3"}, "mp3"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "48000 Hz"}},
    {"MOV - QuickTime Video (*.mov)", {{"MPEG4"}, "MPEG4"}, {kSizeStandard, "Original Video Size"},
     {kVbrStandard, "6000 Kbps"}, {kFpsStandard, "Auto"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"SWF - Flash Swf (*.swf)", {{"FLV", "H264"}, "FLV"}, {kSizeStandard, "Original Video Size"},
     {kVbrStandard, "2500 Kbps"}, {kFpsStandard, "15.0 fps"}, {{"mp3"}, "mp3"}, {kAbrStandard, "64 Kbps"},
     {kSrFlash, "44100 Hz"}},
    {"Super Video CD (*.mpg)", {{"MPEG2VIDEO"}, "MPEG2VIDEO"}, {{"Auto"}, "Auto"}, {{"Auto"}, "Auto"},
     {kFpsDisc, "29.97 fps [NTSC]"}, {{"mp2"}, "mp2"}, {{"Auto"}, "Auto"}, {{"Auto"}, "Auto"}},
    {"Video CD (*.mpg)", {{"MPEG1VIDEO"}, "MPEG1VIDEO"}, {{"Auto"}, "Auto"}, {{"Auto"}, "Auto"},
     {kFpsDisc, "29.97 fps [NTSC]"}, {{"mp2"}, "mp2"}, {{"Auto"}, "Auto"}, {{"Auto"}, "Auto"}},
    {"WMV - Windows Media Video (*.wmv)", {{"WMV2"}, "WMV2"}, {kSizeStandard, "Original Video Size"},
     {kVbrStandard, "6000 Kbps"}, {kFpsStandard, "Auto"}, {{"wmav2"}, "wmav2"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "48000 Hz"}},
    {"AAC - Advance Audio Coding (*.aac)", kEmpty, kEmpty, kEmpty, kEmpty, {{"aac"}, "aac"},
     {kAbrStandard, "128 Kbps"}, {kSrStandard, "48000 Hz"}},
    {"AU - SUN Audio (*.au)", kEmpty, kEmpty, kEmpty, kEmpty, {{"pcm_s16be"}, "pcm_s16be"},
     {kAbrStandard, "128 Kbps"}, {kSrStandard, "48000 Hz"}},
    {"M4A - Mpeg4 Audio File (*.m4a)", kEmpty, kEmpty, kEmpty, kEmpty, {{"mpeg4aac"}, "mpeg4aac"},
     {kAbrStandard, "128 Kbps"}, {kSrStandard, "48000 Hz"}},
    {"OGG - Ogg Vorbis Audio (*.ogg)", kEmpty, kEmpty, kEmpty, kEmpty, {{"vorbis"}, "vorbis"},
     {kAbrStandard, "160 Kbps"}, {kSrStandard, "48000 Hz"}},
    {"RA - Real Audio (*.ra)", kEmpty, kEmpty, kEmpty, kEmpty, {{"ac3"}, "ac3"}, {kAbrStandard, "128 Kbps"},
     {kSrTwoBlank, "48000 Hz"}},
    {"WAV - Waveform Audio (*.wav)", kEmpty, kEmpty, kEmpty, kEmpty, {{"pcm_s16le"}, "pcm_s16le"},
     {kAbrStandard, "128 Kbps"}, {kSrTwoBlank, "44100 Hz"}},
    {"WMA - Windows Media Audio (*.wma)", kEmpty, kEmpty, kEmpty, kEmpty, {{"wmav2"}, "wmav2"},
     {kAbrStandard, "128 Kbps"}, {kSrTwoBlank, "48000 Hz"}},
    {"Apple iPad (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {kSizeMobile, "640 x 480"}, {kVbrApple, "2500 Kbps"},
     {kFpsiPad, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"Apple iPod (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {kSizeiPod, "320 x 240"}, {kVbrApple, "1500 Kbps"},
     {{"15 fps", "20 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"}, "29.97 fps [NTSC]"},
     {{"mpeg4aac", "ac3"}, "mpeg4aac"},
     {{"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps", "192 Kbps", "224 Kbps", "256 Kbps",
       "320 Kbps"},
      "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"Apple iPod Video For TV (*.mp4)", {{"MPEG4"}, "MPEG4"}, {{"640 x 480"}, "640 x 480"}, {kVbrTV, "1800 Kbps"},
     {kFpsPalNtsc, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrShort, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"Apple TV (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {{"640 x 480"}, "640 x 480"}, {kVbrApple, "2500 Kbps"},
     {kFpsStandard, "Auto"}, {{"mpeg4aac", "ac3"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"Kindle Fire (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {kSizeMobile, "640 x 480"}, {kVbrAndroid, "2500 Kbps"},
     {kFpsMobile, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "44100 Hz"}},
    {"MP4 Video for SmartPhone (*.mp4)", {{"MPEG4", "H264"}, "MPEG4"}, {kSizeMobile, "640 x 480"},
     {kVbrApple, "2500 Kbps"}, {kFpsMobile, "29.97 fps [NTSC]"}, {{"mpeg4aac"}, "mpeg4aac"},
     {kAbrStandard, "128 Kbps"}, {kSrStandard, "44100 Hz"}},
    // the modern group
    {"MKV - Matroska Video (*.mkv)", {{"H265", "H264", "VP9", "AV1", "MPEG4", "Copy"}, "H265"},
     {kSizeStandard, "Original Video Size"}, {kVbrQuality, "Quality: High"}, {kFpsStandard, "Auto"},
     {{"opus", "aac", "ac3", "flac", "mp3", "Copy"}, "opus"}, {kAbrStandard, "128 Kbps"}, {kSrStandard, "48000 Hz"}},
    {"WebM - VP9 Video (*.webm)", {{"VP9", "Copy"}, "VP9"}, {kSizeStandard, "Original Video Size"},
     {kVbrQuality, "Quality: High"}, {kFpsStandard, "Auto"}, {{"opus", "vorbis", "Copy"}, "opus"},
     {kAbrStandard, "128 Kbps"}, {kSrStandard, "48000 Hz"}},
    {"WebM - AV1 Video (*.webm)", {{"AV1", "Copy"}, "AV1"}, {kSizeStandard, "Original Video Size"},
     {kVbrQuality, "Quality: High"}, {kFpsStandard, "Auto"}, {{"opus", "Copy"}, "opus"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "48000 Hz"}},
    {"MP4 - H.265/HEVC Video (*.mp4)", {{"H265", "Copy"}, "H265"}, {kSizeStandard, "Original Video Size"},
     {kVbrQuality, "Quality: High"}, {kFpsStandard, "Auto"}, {{"aac", "Copy"}, "aac"}, {kAbrStandard, "128 Kbps"},
     {kSrStandard, "48000 Hz"}},
    {"FLAC - Free Lossless Audio (*.flac)", kEmpty, kEmpty, kEmpty, kEmpty, {{"flac"}, "flac"},
     {kAbrStandard, "128 Kbps"}, {kSrTwoBlank, "44100 Hz"}},
    {"OPUS - Opus Audio (*.opus)", kEmpty, kEmpty, kEmpty, kEmpty, {{"opus"}, "opus"},
     {kAbrStandard.mid(0, 12), "128 Kbps"}, {{"48000 Hz", "24000 Hz", "16000 Hz", "12000 Hz", "8000 Hz"}, "48000 Hz"}},
    // stream copy: the codec lists hold only "Copy"
    {"MKV - Copy Streams, No Re-encoding (*.mkv)", {{"Copy"}, "Copy"}, kEmpty, kEmpty, kEmpty, {{"Copy"}, "Copy"},
     kEmpty, kEmpty},
    {"MP4 - Copy Streams, No Re-encoding (*.mp4)", {{"Copy"}, "Copy"}, kEmpty, kEmpty, kEmpty, {{"Copy"}, "Copy"},
     kEmpty, kEmpty},
};

// The expectations do not stop the test, so a single run reports every list that differs. The
// entry and the list's name go into each message because all rows share these lines.
void expectList(const QComboBox* list, const Expected& expected, const char* entry, const char* what)
{
    EXPECT_EQ(items(list), expected.items) << entry << " / " << what;
    EXPECT_EQ(list->currentText(), expected.selected) << entry << " / " << what;
    // An empty text alone would not prove that nothing is selected, so the index has to be -1 as
    // well.
    if (expected.items.isEmpty()) {
        EXPECT_EQ(list->currentIndex(), -1) << entry << " / " << what;
    }
}

// Pairs each column of the row with its combo box, which makes this the one place where columns
// and widgets meet.
void expectEntry(TForm1* f, const EntryCase& c)
{
    expectList(f->ComboVideoCodec, c.videoCodec, c.entry, "video codec");
    expectList(f->ComboVideoSize, c.videoSize, c.entry, "video size");
    expectList(f->ComboVideoBitrate, c.videoBitrate, c.entry, "video bitrate");
    expectList(f->ComboVideoFramerate, c.frameRate, c.entry, "frame rate");
    expectList(f->ComboAudioCodec, c.audioCodec, c.entry, "audio codec");
    expectList(f->ComboAudioBitrate, c.audioBitrate, c.entry, "audio bitrate");
    expectList(f->ComboSamplingRate, c.sampleRate, c.entry, "sample rate");
    // The channel list has no column in the table because it must be the same after every entry,
    // the copy entries included. The extra parentheses keep the commas of the list from being read
    // as separate macro arguments.
    EXPECT_EQ(items(f->ComboAudioChannels), (L{"Stereo", "Mono"})) << c.entry;
}

}  // namespace

TEST(Presets, ListsAndDefaultsOfEachEntry)
{
    auto app = startApp();
    TForm1* f = app->form;
    QStringList covered;
    for (const EntryCase& c : kCases) covered << c.entry;
    // Without this, a row entered twice could make up for an entry that has no row, and the counts
    // would still agree.
    covered.removeDuplicates();
    // Ties the table above to the program's own: a new output entry fails here until it gets its
    // row.
    EXPECT_EQ(covered.size(), int(OutputFormatTable.size()));
    // an audio-only entry first, so the video lists must be refilled from empty
    pickText(f->ComboOutputFormat, "WAV - Waveform Audio (*.wav)");
    // Going straight from one entry to the next catches items or a selection left over from the
    // entry before. The FLV row selects 64 Kbps, for example, and the MP4 row after it must be
    // back at 128 Kbps.
    for (const EntryCase& c : kCases) {
        pickText(f->ComboOutputFormat, c.entry);
        expectEntry(f, c);
    }
    // and each once more after an audio-only entry
    for (const EntryCase& c : kCases) {
        // Gives each row the same starting point, with all four video lists empty, so the outcome
        // cannot depend on the neighbouring row. For the OGG row itself the same entry is picked
        // twice, and its lists must still be right.
        pickText(f->ComboOutputFormat, "OGG - Ogg Vorbis Audio (*.ogg)");
        pickText(f->ComboOutputFormat, c.entry);
        expectEntry(f, c);
    }
}

// Checks the preset table itself, without a form, so a bad index is reported at its source and not
// as a wrong selection in a combo box.
TEST(Presets, EveryDefaultIsOneOfItsItems)
{
    for (const PresetEntry& entry : PresetEntries()) {
        for (const PresetListCell& cell : entry.cells) {
            // Only a filled cell has items of its own to select from; the index of any other kind
            // is not judged.
            if (cell.kind != PresetListCell::Filled) continue;
            // Together with the next check this also rules out a filled cell without items: index
            // 0 passes here but is not below a size of 0.
            EXPECT_GE(cell.selected, 0) << entry.procedure.toStdString();
            EXPECT_LT(cell.selected, cell.items.size()) << entry.procedure.toStdString();
        }
    }
}

TEST(Presets, AspectRatioKeptOnlyByItsEntries)
{
    // The nine entries that leave a chosen aspect ratio alone. The names must match the output
    // list exactly, because a misspelt one would count as an entry that resets it.
    const QStringList keepers = {"AVI - Audio Video Interleave (*.avi)", "3GP - Mobile Video Format (*.3gp)",
                                 "3G2 - Mobile Video Format (*.3g2)",    "DVD - DVD Mpeg2 Format (*.mpg)",
                                 "Super Video CD (*.mpg)",               "Video CD (*.mpg)",
                                 "Apple iPod (*.mp4)",                   "BlackBerry MPEG-4 Video (*.mp4)",
                                 "Archos AV700 (*.avi)"};
    auto app = startApp();
    TForm1* f = app->form;
    // Pins the texts and their order, since a job takes the aspect from the position in this list.
    EXPECT_EQ(items(f->ComboAspectRatio), (L{"Original", "4:3 (Standard", "16:9 (Wide Screen)"}));
    for (const TheAVCodec& row : OutputFormatTable) {
        // Set anew for each entry. A previous entry may have reset the list to 0, and a keeper
        // coming next would then look as if it had reset it too.
        f->ComboAspectRatio->setCurrentIndex(2);
        pickText(f->ComboOutputFormat, row.ComboText);
        // Index 2 is the wide-screen choice set just before and 0 is "Original". Picking AVI must
        // leave 2, while picking FLV must bring back 0.
        EXPECT_EQ(f->ComboAspectRatio->currentIndex(), keepers.contains(row.ComboText) ? 2 : 0)
            << row.ComboText.toStdString();
        // Resetting changes the selection only; the three items have to remain.
        EXPECT_EQ(f->ComboAspectRatio->count(), 3);
    }
}

TEST(Presets, FlashEntriesIdenticalAndUnchangedListsCarryOver)
{
    auto app = startApp();
    TForm1* f = app->form;
    // Flattens seven lists into one, each followed by its selected text, so a single comparison
    // covers items, order and defaults.
    auto snapshot = [f] {
        L all;
        for (QComboBox* c : {f->ComboVideoCodec, f->ComboVideoSize, f->ComboVideoBitrate, f->ComboVideoFramerate,
                             f->ComboAudioCodec, f->ComboAudioBitrate, f->ComboSamplingRate})
            all << items(c) << c->currentText();
        return all;
    };
    pickText(f->ComboOutputFormat, "FLV - Flash Video (*.flv)");
    const L flv = snapshot();
    // Picking an audio-only entry in between empties the video lists and moves the audio defaults
    // to 128 Kbps and 48000 Hz. The next entry therefore has to fill everything itself and cannot
    // match merely because the flash lists were still there.
    pickText(f->ComboOutputFormat, "MP3 - Mpeg Layer3 Audio (*.mp3)");
    pickText(f->ComboOutputFormat, "SWF - Flash Swf (*.swf)");
    EXPECT_EQ(snapshot(), flv);
    // no preset touches the letterbox list
    f->ComboLetterBox->setCurrentIndex(1);
    // The flash entry before this selected 64 Kbps and 44100 Hz, so the two audio checks below
    // show that new defaults were applied while the letterbox choice stayed.
    pickText(f->ComboOutputFormat, "AAC - Advance Audio Coding (*.aac)");
    EXPECT_EQ(f->ComboLetterBox->currentIndex(), 1);
    EXPECT_EQ(f->ComboAudioBitrate->currentText(), "128 Kbps");
    EXPECT_EQ(f->ComboSamplingRate->currentText(), "48000 Hz");
}

// The copy entries and "Copy" in a codec list switch off what has no say
// over a copied stream; the end of a run restores exactly that state.
TEST(Presets, CopyChoicesLockTheirSettingsAndARunKeepsThemLocked)
{
    auto app = startApp();
    TForm1* f = app->form;
    // Seven widgets, the two track bars among them. The audio codec list is left out: it is where
    // "Copy" is picked, and its own state is not checked here.
    const QList<QWidget*> audioSettings = {f->ComboAudioBitrate, f->ComboAudioChannels, f->ComboSamplingRate,
                                           f->ComboBoxAudioQuality, f->ComboBoxAudioChannels, f->TrackBar1,
                                           f->TrackBar2};
    // Eight widgets, including the aspect ratio and letterbox lists. The results below are
    // compared by position, so the order only matters for reading a failure.
    const QList<QWidget*> videoSettings = {f->ComboVideoSize, f->ComboVideoBitrate, f->ComboVideoFramerate,
                                           f->ComboBoxVideoQuality, f->ComboBoxVideoSize, f->ComboBoxVideoFramerate,
                                           f->ComboAspectRatio, f->ComboLetterBox};
    // Returns the states in the order of the widgets, so the position of a wrong value in the
    // failure output names the widget. In Qt a widget also counts as disabled while its parent is.
    auto enabled = [](const QList<QWidget*>& widgets) {
        QList<bool> states;
        for (QWidget* w : widgets) states << w->isEnabled();
        return states;
    };
    // Eight values fit the video group, and the audio checks cut them to seven. Adding a widget to
    // either group means changing these lengths too.
    const QList<bool> allOn(8, true), allOff(8, false);

    // This entry has "Copy" as its only codec on both sides, so both groups must be off as soon as
    // it is picked, without touching a codec list.
    pickText(f->ComboOutputFormat, "MP4 - Copy Streams, No Re-encoding (*.mp4)");
    EXPECT_EQ(items(f->ComboAudioChannels), (L{"Stereo", "Mono"})) << "the channels keep their items";
    EXPECT_EQ(enabled(audioSettings), allOff.mid(0, 7));
    EXPECT_EQ(enabled(videoSettings), allOff);
    // Locks and unlocks as around a run, without starting one. Unlocking has to work out again
    // what the copy choice allows; enabling each widget would fail the next two checks.
    f->LockCommands();
    f->UnlockCommands();
    EXPECT_EQ(enabled(audioSettings), allOff.mid(0, 7)) << "a run's end does not enable everything";
    EXPECT_EQ(enabled(videoSettings), allOff);
    // Shows that the unlocking did take effect, so the disabled settings above are not just
    // widgets still locked.
    EXPECT_TRUE(f->ComboOutputFormat->isEnabled());

    // The defaults of this entry are H265 and opus, two real encoders, so both groups must come
    // back on by themselves.
    pickText(f->ComboOutputFormat, "MKV - Matroska Video (*.mkv)");
    EXPECT_EQ(enabled(audioSettings), allOn.mid(0, 7));
    EXPECT_EQ(enabled(videoSettings), allOn);
    // From here the two codecs are switched one at a time to show that they are independent:
    // copying the video leaves the audio settings usable.
    pickText(f->ComboVideoCodec, "Copy");
    EXPECT_EQ(enabled(videoSettings), allOff);
    EXPECT_EQ(enabled(audioSettings), allOn.mid(0, 7));
    // The video codec is still "Copy" at this point, so both streams are now copied, this time
    // through the lists of an ordinary entry.
    pickText(f->ComboAudioCodec, "Copy");
    EXPECT_EQ(enabled(audioSettings), allOff.mid(0, 7));
    // Leaving "Copy" has to undo the locking in each group. Both names are items of this entry's
    // lists, where the video codec is in upper case and the audio codec in lower case.
    pickText(f->ComboVideoCodec, "H264");
    pickText(f->ComboAudioCodec, "aac");
    EXPECT_EQ(enabled(videoSettings), allOn);
    EXPECT_EQ(enabled(audioSettings), allOn.mid(0, 7));
}
