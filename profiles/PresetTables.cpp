/*
 * Holds what each preset procedure puts into the advanced lists and which item starts selected.
 * Lists that several presets use are built once under a text name; cell builders join such a list,
 * or one written in place, with the position of its default; row gathers seven cells and the
 * aspect flag into an entry. Lists and entries are made at first use and not changed afterwards,
 * so references and pointers to them hold while the program runs. Defaults are matched by exact
 * text, so a list and the rows using it must agree to the blank.
 */
#include "profiles/PresetTables.h"

#include <QHash>

namespace {

using L = QStringList;

// The one store of shared item lists, read by the table's rows through named and by callers
// elsewhere through NamedPresetList.
const QHash<QString, QStringList>& namedLists()
{
    // The lambda fills the local n so that later lists can be made from earlier ones while the
    // static stays const. It must not call named or namedLists, which would enter this
    // initialisation again before it is finished.
    static const QHash<QString, QStringList> lists = [] {
        QHash<QString, QStringList> n;
        // The common head of three lists, 23 items. "Original Video Size" comes first, so a preset
        // that defaults to it gets item 0. The words in brackets belong to the text: a default
        // must say "320 x 240 (VGA)" here, while "352 x 240" has no addition.
        const L sdSizes = {"Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120",
                           "176 x 144 (QCIF)", "192 x 144", "208 x 176", "220 x 176", "240 x 180",
                           "320 x 200", "320 x 240 (VGA)", "352 x 240", "352 x 288 (CIF)", "480 x 272",
                           "480 x 360", "480 x 480", "480 x 576", "624 x 352", "640 x 352", "640 x 480",
                           "704 x 576 (4CIF)", "720 x 480", "720 x 576"};
        // Written without blanks around the x, unlike the sizes above. "1280 x 720" would match
        // neither an item here nor a row of the size values.
        const L hdSizes = {"1280x720", "1280x960", "1440x810", "1440x1080", "1920x1080"};
        n["SizeListSD"] = sdSizes;
        // 23 + 2 + 5 = 30 items, with the two 960 sizes between "720 x 576" and "1280x720". The +
        // makes a new list and leaves sdSizes as it was for the next line, which gives 28 items.
        n["SizeListFull"] = sdSizes + L{"960x480", "960x640"} + hdSizes;
        n["SizeListStandard"] = sdSizes + hdSizes;
        // There is no "Original Video Size" here, so a preset using this list starts on a fixed
        // size: "176 x 144 (QCIF)" is item 2.
        n["SizeList3GP"] = L{"128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 144 (QCIF)", "208 x 176",
                             "220 x 176", "320 x 240 (VGA)", "352 x 288 (CIF)"};
        // These 17 items are also the tail of VideoBitrateListQuality below, so a bitrate added
        // here appears in the modern entries too.
        n["VideoBitrateListStandard"] =
            L{"192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps",
              "1000 Kbps", "1200 Kbps", "1500 Kbps", "1600 Kbps", "2000 Kbps", "2500 Kbps",
              "3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"};
        n["VideoBitrateList3GP"] = L{"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"};
        // One rate has several texts across these lists: "15.0 fps" is item 2 here, while the next
        // list has "15 fps" instead. A default has to use the spelling of its own list.
        n["FrameRateListStandard"] =
            L{"Auto", "14.985 fps", "15.0 fps", "23.975 fps", "25.0 fps", "29.97 fps", "30.0 fps"};
        // Without "Auto", so the presets using it start on a named rate: "29.97 fps [NTSC]" is
        // item 4.
        n["FrameRateListPALNTSC"] =
            L{"15 fps", "20.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
        // "25 fps [PAL]" has no decimals, so its value prints as "25"; the "25.0 fps [PAL]" of the
        // list above prints as "25.0".
        n["FrameRateListDisc"] = L{"29.97 fps [NTSC]", "25 fps [PAL]"};
        n["FrameRateList3GP"] = L{"Auto", "11 fps", "14.985 fps", "15 fps"};
        // 13 items in rising order. AudioBitrateListOpus below takes the first 12 by position, so
        // an item inserted before "256 Kbps" would push that one out of the Opus list.
        n["AudioBitrateListStandard"] =
            L{"32 Kbps", "40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps",
              "128 Kbps", "160 Kbps", "192 Kbps", "224 Kbps", "256 Kbps", "320 Kbps"};
        // Six of the standard items, spelled alike, so that the default "128 Kbps" is found in
        // either list; here it is item 4, there item 7.
        n["AudioBitrateListShort"] = L{"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps"};
        // Plain bits per second: "7400 bps" means 7400. These are the eight rates of the AMR
        // narrowband codec, so the list belongs with "amr_nb".
        n["AudioBitrateListAMR"] = L{"4750 bps", "5150 bps", "5900 bps", "6700 bps", "7400 bps",
                                     "7950 bps", "10200 bps", "12200 bps"};
        // Kept apart because the next two lists differ in nothing but how they write 8000 Hz.
        const L sampleRatesAbove8k = {"16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz",
                                      "48000 Hz", "54000 Hz", "96000 Hz"};
        n["SampleRateListStandard"] = L{"8000 Hz"} + sampleRatesAbove8k;
        // Two blanks before Hz make this another item than "8000 Hz". The sampling-rate values
        // have a row for each, both giving 8000. Saved presets name items by these texts, so the
        // spelling cannot be evened out.
        n["SampleRateListTwoBlank"] = L{"8000  Hz"} + sampleRatesAbove8k;
        // Has no "48000 Hz", the default of many other rows; PresetFlash starts on "44100 Hz",
        // item 2.
        n["SampleRateListFlash"] = L{"11025 Hz", "22050 Hz", "44100 Hz"};
        // These are sampling rates in spite of the unit: "8000  bps", with two blanks, is read as
        // 8000 Hz.
        n["SampleRateListAMR"] = L{"8000  bps", "16000 bps"};
        // The single item means something different in each kind of list: a size left to the
        // entry, a video bitrate of 0, an audio bitrate or a sampling rate of -1.
        n["AutoList"] = L{"Auto"};
        // modern entries: constant quality first, the usual bitrates after
        n["VideoBitrateListQuality"] = L{"Quality: Highest", "Quality: High", "Quality: Normal", "Quality: Low",
                                         "Quality: Lowest"} +
                                       n["VideoBitrateListStandard"];
        // what libopus takes
        n["AudioBitrateListOpus"] = n["AudioBitrateListStandard"].mid(0, 12);  // 32 to 256 Kbps
        // Highest first, unlike the other rate lists, so the default "48000 Hz" is item 0. "44100
        // Hz" is absent because libopus does not accept it.
        n["SampleRateListOpus"] = L{"48000 Hz", "24000 Hz", "16000 Hz", "12000 Hz", "8000 Hz"};
        // devices only
        n["SizeListMobile"] = L{"480 x 320", "640 x 480", "640 x 360", "720 x 404"};
        // Plain "320 x 240", without the "(VGA)" of the general lists; a default copied from one
        // of those would not be found here.
        n["SizeListiPod"] = L{"320 x 240", "640 x 480", "720 x 406"};
        // The Android list below holds the same five items and adds "1800 Kbps", so that text is
        // no valid default here.
        n["VideoBitrateListApple"] = L{"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"};
        n["VideoBitrateListAndroid"] =
            L{"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};
        // Ten items. PresetiPodNano takes the first eight by position, up to "1500 Kbps", so an
        // item added or removed before that point changes its list as well.
        n["VideoBitrateListTV"] = L{"320 Kbps", "448 Kbps", "512 Kbps", "640 Kbps", "768 Kbps",
                                    "800 Kbps", "1200 Kbps", "1500 Kbps", "1800 Kbps", "2500 Kbps"};
        n["FrameRateListMobile"] =
            L{"14.985 fps", "15.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"};
        // Close to the list above but not interchangeable with it: "20 fps", "25 fps [PAL]" and
        // "30 fps" stand here, "15.0 fps", "25.0 fps [PAL]" and "30.0 fps" there. Only "23.975
        // fps" and "29.97 fps [NTSC]" are in both.
        n["FrameRateListiPad"] =
            L{"15 fps", "20 fps", "23.975 fps", "25 fps [PAL]", "29.97 fps [NTSC]", "30 fps"};
        return n;
    }();
    return lists;
}

// For names written in this file: the name must be a key of the hash, which the assert checks in
// debug builds. The reference is to the shared list itself; rows that need a variant use + or mid,
// which build a new list and leave the shared one alone.
const L& named(const char* name)
{
    auto it = namedLists().constFind(QString::fromLatin1(name));
    Q_ASSERT(it != namedLists().constEnd());
    return *it;
}

// cell builders for the table below
PresetListCell emptied() { return {PresetListCell::Emptied, {}, -1}; }
// items with a default; without one the first item is selected
PresetListCell fill(const L& items, const QString& defaultText = QString())
{
    // Null means "no default given" and selects item 0; an empty but non-null text is looked up
    // like any other. "7400 bps" in the AMR list gives 4. A text the list does not hold gives -1.
    const int selected = defaultText.isNull() ? 0 : int(items.indexOf(defaultText));
    // Every default must be an item of its list; this catches a misspelled one the first time the
    // entries are built in a debug build.
    Q_ASSERT(selected >= 0);
    return {PresetListCell::Filled, items, selected};
}
// The default is a required argument here, unlike above, so a row that names a shared list has to
// spell out its starting item.
PresetListCell fill(const char* listName, const QString& defaultText)
{
    return fill(named(listName), defaultText);
}

// These two name the last argument of row, so that each table row ends in a word and not in a bare
// true or false. The value goes unchanged into the entry.
constexpr bool kFirstItem = true;
constexpr bool kKeepAspect = false;

// The seven cells share one type, so the compiler accepts them in a wrong order; follow the
// parameter order when adding a row.
PresetEntry row(const char* procedure, PresetListCell videoCodec, PresetListCell videoSize,
                PresetListCell videoBitrate, PresetListCell frameRate, PresetListCell audioCodec,
                PresetListCell audioBitrate, PresetListCell sampleRate, bool aspectFirstItem)
{
    // Cells 0 to 5 run in the order of ListId, but there is no cell for the audio channels: the
    // sampling rate is cell 6 while ListId::SamplingRate is 7. A cell index therefore cannot
    // simply be cast to a ListId.
    return {QString::fromLatin1(procedure),
            {videoCodec, videoSize, videoBitrate, frameRate, audioCodec, audioBitrate, sampleRate},
            aspectFirstItem};
}

// The nine audio-only entries differ only in codec, bitrate default and
// sample-rate list; their video lists are emptied.
PresetEntry audioRow(const char* procedure, const char* codec, const char* bitrate,
                     const char* sampleRateList, const char* sampleRate)
{
    // The one codec comes without a default and so is item 0. The bitrate list is fixed here,
    // which is why PresetOpus, whose list ends at 256 Kbps, calls row directly.
    return row(procedure, emptied(), emptied(), emptied(), emptied(), fill(L{codec}),
               fill("AudioBitrateListStandard", bitrate), fill(sampleRateList, sampleRate), kFirstItem);
}

// The modern video entries differ only in their codec lists.
PresetEntry modernRow(const char* procedure, const L& videoCodecs, const L& audioCodecs)
{
    // The codec lists come without a default, so the first codec of each starts selected: "H265"
    // and "opus" for PresetMKV. A codec put in front becomes the new default. "Quality: High" is
    // item 1, whose value is quality level 1 and no bitrate.
    return row(procedure, fill(videoCodecs), fill("SizeListStandard", "Original Video Size"),
               fill("VideoBitrateListQuality", "Quality: High"), fill("FrameRateListStandard", "Auto"),
               fill(audioCodecs), fill("AudioBitrateListStandard", "128 Kbps"),
               fill("SampleRateListStandard", "48000 Hz"), kFirstItem);
}

// Runs once, for PresetEntries. An item text that is new to these rows also needs a row in the
// value tables of ListValues.cpp: without one, a size, rate or bitrate reads as unknown, and a
// codec text is taken as the name of the encoder itself.
std::vector<PresetEntry> buildEntries()
{
    // The first item is the starting codec of the rows that use this list. PresetAndroid writes
    // "mpeg4" and "h264" in small letters instead: different items to a saved pick, but the same
    // encoders.
    const L mpeg4h264 = {"MPEG4", "H264"};
    const L mobileCodecs = {"MPEG4", "H263", "H264"};
    // "amr_nb" stands first to be the starting codec, in keeping with the defaults its two rows
    // choose, 7400 bps and 8000 Hz.
    const L amrCodecs = {"amr_nb", "mpeg4aac"};
    // "mpeg4aac" first, so the rows that also offer "ac3" start on the same codec as those with
    // AAC alone.
    const L aacAc3 = {"mpeg4aac", "ac3"};
    // Holds the text "mpeg4aac", not "aac". PresetiPadMini and PresetMP4HEVC use the other text;
    // both give libfaac, but a pick saved under one is not found in a list holding the other.
    const L aac = {"mpeg4aac"};
    // Each procedure name may stand in one row only, since FindPresetEntry stops at the first
    // match and a second row would never be reached. Apart from that the order of the rows does
    // not affect the lookup.
    return {
        // containers
        row("Preset3GP", fill(mobileCodecs), fill("SizeList3GP", "176 x 144 (QCIF)"),
            fill("VideoBitrateList3GP", "128 Kbps"), fill("FrameRateList3GP", "Auto"), fill(amrCodecs),
            fill("AudioBitrateListAMR", "7400 bps"), fill("SampleRateListAMR", "8000  bps"), kKeepAspect),
        row("Preset3G2", fill(mobileCodecs), fill("SizeList3GP", "176 x 144 (QCIF)"),
            fill("VideoBitrateList3GP", "128 Kbps"), fill("FrameRateList3GP", "Auto"), fill(amrCodecs),
            fill("AudioBitrateListAMR", "7400 bps"), fill("SampleRateListAMR", "8000  bps"), kKeepAspect),
        row("PresetASF", fill(L{"MSMPEG4"}), fill("SizeListStandard", "Original Video Size"),
            fill("VideoBitrateListStandard", "6000 Kbps"), fill("FrameRateListStandard", "Auto"),
            fill(L{"mp3"}), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "48000 Hz"), kFirstItem),
        row("PresetAVI", fill(L{"MPEG4", "H264", "DIVX", "XVID", "UNCOMPRESSED"}),
            fill("SizeListFull", "Original Video Size"),
            fill(L{"192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps",
                   "1000 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps", "3000 Kbps", "4000 Kbps",
                   "5000 Kbps", "6000 Kbps"},
                 "6000 Kbps"),
            fill(L{"Auto", "15 fps", "20.0 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]",
                   "30.0 fps"},
                 "Auto"),
            fill(L{"mp3", "mp2", "ac3", "pcm_s16le"}), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kKeepAspect),
        row("PresetDVD", fill(L{"MPEG2VIDEO"}), fill("AutoList", "Auto"), fill("AutoList", "Auto"),
            fill("FrameRateListDisc", "29.97 fps [NTSC]"), fill(L{"ac3"}), fill("AutoList", "Auto"),
            fill("AutoList", "Auto"), kKeepAspect),
        row("PresetFlash", fill(L{"FLV", "H264"}), fill("SizeListStandard", "Original Video Size"),
            fill("VideoBitrateListStandard", "2500 Kbps"), fill("FrameRateListStandard", "15.0 fps"),
            fill(L{"mp3"}), fill("AudioBitrateListStandard", "64 Kbps"),
            fill("SampleRateListFlash", "44100 Hz"), kFirstItem),
        row("PresetMOV", fill(L{"MPEG4"}), fill("SizeListStandard", "Original Video Size"),
            fill("VideoBitrateListStandard", "6000 Kbps"), fill("FrameRateListStandard", "Auto"),
            fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetMP4", fill(L{"MPEG4", "H264", "XVid"}), fill("SizeListStandard", "Original Video Size"),
            fill("VideoBitrateListStandard", "6000 Kbps"), fill("FrameRateListStandard", "Auto"),
            fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetMPEG", fill(L{"MPEG1VIDEO", "MPEG2VIDEO"}), fill("SizeListFull", "Original Video Size"),
            fill(L{"320 Kbps", "448 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "800 Kbps", "1200 Kbps",
                   "1500 Kbps", "1800 Kbps", "2500 Kbps", "3000 Kbps", "4000 Kbps", "5000 Kbps",
                   "6000 Kbps"},
                 "6000 Kbps"),
            fill("FrameRateListPALNTSC", "29.97 fps [NTSC]"), fill(L{"mp2"}),
            fill("AudioBitrateListShort", "128 Kbps"), fill("SampleRateListStandard", "44100 Hz"),
            kFirstItem),
        row("PresetRM", fill(L{"RV10", "RV20"}), fill("SizeListSD", "Original Video Size"),
            fill(L{"384  Kbps", "400  Kbps", "600  Kbps", "1200 Kbps", "1800 Kbps", "2200 Kbps",
                   "2600 Kbps", "3000 Kbps"},
                 "1800 Kbps"),
            fill("FrameRateListStandard", "Auto"), fill(L{"ac3"}), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListTwoBlank", "48000 Hz"), kFirstItem),
        row("PresetSVCD", fill(L{"MPEG2VIDEO"}), fill("AutoList", "Auto"), fill("AutoList", "Auto"),
            fill("FrameRateListDisc", "29.97 fps [NTSC]"), fill(L{"mp2"}), fill("AutoList", "Auto"),
            fill("AutoList", "Auto"), kKeepAspect),
        row("PresetVCD", fill(L{"MPEG1VIDEO"}), fill("AutoList", "Auto"), fill("AutoList", "Auto"),
            fill("FrameRateListDisc", "29.97 fps [NTSC]"), fill(L{"mp2"}), fill("AutoList", "Auto"),
            fill("AutoList", "Auto"), kKeepAspect),
        row("PresetWMV", fill(L{"WMV2"}), fill("SizeListStandard", "Original Video Size"),
            fill("VideoBitrateListStandard", "6000 Kbps"), fill("FrameRateListStandard", "Auto"),
            fill(L{"wmav2"}), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "48000 Hz"), kFirstItem),

        // audio only
        audioRow("PresetAAC", "aac", "128 Kbps", "SampleRateListStandard", "48000 Hz"),
        audioRow("PresetAU", "pcm_s16be", "128 Kbps", "SampleRateListStandard", "48000 Hz"),
        audioRow("PresetM4A", "mpeg4aac", "128 Kbps", "SampleRateListStandard", "48000 Hz"),
        // the codec item follows the procedure's argument
        audioRow("PresetMPEGAudio", "mp3", "128 Kbps", "SampleRateListStandard", "48000 Hz"),
        audioRow("PresetOGG", "vorbis", "160 Kbps", "SampleRateListStandard", "48000 Hz"),
        audioRow("PresetRA", "ac3", "128 Kbps", "SampleRateListTwoBlank", "48000 Hz"),
        audioRow("PresetWAV", "pcm_s16le", "128 Kbps", "SampleRateListTwoBlank", "44100 Hz"),
        audioRow("PresetWMA", "wmav2", "128 Kbps", "SampleRateListTwoBlank", "48000 Hz"),

        // modern containers: sizes and frame rates as the MP4 entry, 48 kHz stereo
        // "Copy" last: that stream stored as it is, the other encoded
        modernRow("PresetMKV", L{"H265", "H264", "VP9", "AV1", "MPEG4", "Copy"},
                  L{"opus", "aac", "ac3", "flac", "mp3", "Copy"}),
        modernRow("PresetWebMVP9", L{"VP9", "Copy"}, L{"opus", "vorbis", "Copy"}),
        modernRow("PresetWebMAV1", L{"AV1", "Copy"}, L{"opus", "Copy"}),
        modernRow("PresetMP4HEVC", L{"H265", "Copy"}, L{"aac", "Copy"}),
        // lossless: the lists as the WAV entry has them; the bitrate is ignored
        audioRow("PresetFLAC", "flac", "128 Kbps", "SampleRateListTwoBlank", "44100 Hz"),
        row("PresetOpus", emptied(), emptied(), emptied(), emptied(), fill(L{"opus"}),
            fill("AudioBitrateListOpus", "128 Kbps"), fill("SampleRateListOpus", "48000 Hz"), kFirstItem),

        // stream copy: every list but the codecs emptied, as the audio entries empty the video lists
        row("PresetCopyMKV", fill(L{"Copy"}), emptied(), emptied(), emptied(), fill(L{"Copy"}), emptied(), emptied(),
            kFirstItem),
        row("PresetCopyMP4", fill(L{"Copy"}), emptied(), emptied(), emptied(), fill(L{"Copy"}), emptied(), emptied(),
            kFirstItem),

        // devices
        row("PresetiPad", fill(mpeg4h264), fill("SizeListMobile", "640 x 480"),
            fill("VideoBitrateListApple", "2500 Kbps"), fill("FrameRateListiPad", "29.97 fps [NTSC]"),
            fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetiPadMini", fill(L{"MPEG4"}), fill(L{"640 x 480"}), fill(L{"1800 Kbps"}),
            fill("FrameRateListiPad", "29.97 fps [NTSC]"), fill(L{"aac"}), fill(L{"128 Kbps"}),
            fill(L{"44100 Hz"}), kFirstItem),
        row("PresetiPhone", fill(mpeg4h264), fill(L{"320 x 240", "480 x 320", "640 x 480", "720 x 480"}, "480 x 320"),
            fill("VideoBitrateListApple", "1500 Kbps"), fill("FrameRateListPALNTSC", "29.97 fps [NTSC]"),
            fill(aac), fill("AudioBitrateListShort", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetiPhoneTV", fill(mpeg4h264), fill(L{"640 x 480"}), fill("VideoBitrateListTV", "1800 Kbps"),
            fill("FrameRateListPALNTSC", "29.97 fps [NTSC]"), fill(aac),
            fill("AudioBitrateListShort", "128 Kbps"), fill("SampleRateListStandard", "44100 Hz"),
            kFirstItem),
        row("PresetiPod", fill(mpeg4h264), fill("SizeListiPod", "320 x 240"),
            fill("VideoBitrateListApple", "1500 Kbps"),
            fill(L{"15 fps", "20 fps", "23.975 fps", "25.0 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps"},
                 "29.97 fps [NTSC]"),
            fill(aacAc3),
            fill(L{"64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps", "192 Kbps",
                   "224 Kbps", "256 Kbps", "320 Kbps"},
                 "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kKeepAspect),
        row("PresetiPodNano", fill(L{"MPEG4"}), fill(L{"320 x 240", "640 x 480"}, "320 x 240"),
            fill(named("VideoBitrateListTV").mid(0, 8), "640 Kbps"),
            fill("FrameRateListPALNTSC", "29.97 fps [NTSC]"), fill(aac),
            fill("AudioBitrateListShort", "128 Kbps"), fill("SampleRateListStandard", "44100 Hz"),
            kFirstItem),
        row("PresetiPodTouch", fill(mpeg4h264), fill("SizeListiPod", "640 x 480"),
            fill("VideoBitrateListApple", "2500 Kbps"), fill("FrameRateListStandard", "29.97 fps"),
            fill(aacAc3), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetiPodTV", fill(L{"MPEG4"}), fill(L{"640 x 480"}), fill("VideoBitrateListTV", "1800 Kbps"),
            fill("FrameRateListPALNTSC", "29.97 fps [NTSC]"), fill(aac),
            fill("AudioBitrateListShort", "128 Kbps"), fill("SampleRateListStandard", "44100 Hz"),
            kFirstItem),
        row("PresetAppleTV", fill(mpeg4h264), fill(L{"640 x 480"}), fill("VideoBitrateListApple", "2500 Kbps"),
            fill("FrameRateListStandard", "Auto"), fill(aacAc3), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetAndroid", fill(L{"mpeg4", "h264"}), fill("SizeListMobile", "640 x 480"),
            fill("VideoBitrateListAndroid", "2500 Kbps"), fill("FrameRateListMobile", "29.97 fps [NTSC]"),
            fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetSamsungGalaxy", fill(mpeg4h264),
            fill(named("SizeListMobile") + L{"1280x720", "1280x752", "1280x960", "1440x810", "1440x1080", "1920x1080"},
                 "640 x 480"),
            fill(named("VideoBitrateListAndroid") + L{"3000 Kbps", "4000 Kbps", "5000 Kbps", "6000 Kbps"},
                 "2500 Kbps"),
            fill("FrameRateListMobile", "30.0 fps"), fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetKindleFire", fill(mpeg4h264), fill("SizeListMobile", "640 x 480"),
            fill("VideoBitrateListAndroid", "2500 Kbps"), fill("FrameRateListMobile", "29.97 fps [NTSC]"),
            fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetBlackBerry", fill(L{"MPEG4"}), fill(L{"176 x 144", "240 x 180", "320 x 240"}, "320 x 240"),
            fill(L{"80 Kbps", "120 Kbps", "200 Kbps", "256 Kbps", "300 Kbps", "512 Kbps"}, "300 Kbps"),
            fill(L{"11 fps", "15 fps", "20 fps", "24 fps", "25 fps"}, "24 fps"), fill(aac),
            fill(L{"40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps"}, "80 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kKeepAspect),
        row("PresetSmartPhone", fill(mpeg4h264), fill("SizeListMobile", "640 x 480"),
            fill("VideoBitrateListApple", "2500 Kbps"), fill("FrameRateListMobile", "29.97 fps [NTSC]"),
            fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListStandard", "44100 Hz"), kFirstItem),
        row("PresetPSP", fill(L{"MPEG4", "H264", "XVID"}),
            fill(L{"160 x 112", "320 x 240", "368 x 208", "480 x 272"}, "368 x 208"), fill(L{"768 Kbps"}),
            fill(L{"14.985 fps", "29.97 fps"}, "29.97 fps"), fill(aac),
            fill(L{"32 Kbps", "48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps"}, "128 Kbps"),
            fill(L{"24000 Hz"}), kFirstItem),
        row("PresetPS3", fill(L{"H264"}), fill(L{"640 x 480", "720 x 480", "720 x 576"}, "720 x 480"),
            fill(L{"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps"}, "2500 Kbps"),
            fill(L{"29.97 fps"}), fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListTwoBlank", "44100 Hz"), kFirstItem),
        row("PresetArchosAV700", fill(L{"MPEG4"}),
            fill(L{"Auto", "160 x 120", "320 x 240", "480 x 272", "720 x 480", "640 x 480"}, "720 x 480"),
            fill(L{"1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"}, "2000 Kbps"),
            fill("FrameRateListStandard", "Auto"), fill(L{"mp3", "mp2"}),
            fill("AudioBitrateListStandard", "128 Kbps"), fill("SampleRateListStandard", "48000 Hz"),
            kKeepAspect),
        row("PresetZune", fill(mpeg4h264), fill(L{"320 x 240 ", "640 x 480"}, "320 x 240 "),
            fill(L{"256 Kbps", "512 Kbps", "768 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps"}, "1500 Kbps"),
            fill(L{"29.97 fps"}), fill(aac), fill("AudioBitrateListStandard", "128 Kbps"),
            fill("SampleRateListTwoBlank", "44100 Hz"), kFirstItem),
    };
}

}  // namespace

// For names that may not exist: unlike named, it answers an unknown one with an empty list and no
// assert. None of the named lists is empty, so an empty answer means that the name is unknown.
const QStringList& NamedPresetList(const QString& name)
{
    // Static because the function returns a reference, which must outlive the call.
    static const QStringList none;
    auto it = namedLists().constFind(name);
    return it == namedLists().constEnd() ? none : *it;
}

// The names come in hash order, which is not the order they were entered in and, with Qt's random
// hash seed, can differ from run to run. Sort them before showing or comparing them.
QStringList NamedPresetListNames()
{
    return namedLists().keys();
}

const std::vector<PresetEntry>& PresetEntries()
{
    // Built at the first call and const from then on. As the vector never grows or moves, the
    // pointers from FindPresetEntry remain valid.
    static const std::vector<PresetEntry> entries = buildEntries();
    return entries;
}

// Compares the whole name, case included, row by row. A name without a row gives nullptr, so the
// caller has to test the result before using it.
const PresetEntry* FindPresetEntry(const QString& procedure)
{
    for (const auto& entry : PresetEntries())
        if (entry.procedure == procedure) return &entry;
    return nullptr;
}
