// Every item of every list carries the value a job is built from. The
// values must be what reading the item's text gave before the lists had
// values: that reading is kept here as the reference, and every item any
// list can hold (every entry, both views, every codec and quality pick) is
// judged against it.
#include "profiles/Catalogue.h"
#include "profiles/ListValues.h"
#include "profiles/ProfileRules.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>

namespace {

// ---- the reading of list texts as it was, the reference ----

QString leadingNumber(const QString& text)
{
    // Only the first blank counts, so "25.0 fps [PAL]" gives "25.0" and "384  Kbps" with its
    // double blank gives "384". A text with no blank, such as "Auto", gives an empty string, which
    // number() turns into no value.
    const qsizetype blank = text.indexOf(u' ');
    return blank < 0 ? QString() : text.left(blank);
}

// The whole text has to be a decimal integer that fits an int. An empty text or one with a decimal
// point such as "29.97" gives nullopt, which the callers below turn into -1.
std::optional<int64_t> number(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

// Cuts the text at the bracket and then drops the blanks: "176 x 144 (QCIF)" becomes "176 x 144 "
// and then "176x144". A text already written as "1280x720" passes unchanged.
QString frameSizeOf(const QString& text)
{
    QString size = text;
    const qsizetype bracket = size.indexOf(u'(');
    if (bracket >= 0) size.truncate(bracket);
    size.remove(u' ');
    return size;
}

// The tag stays empty unless the matching row names one; it is what separates xvid from divx,
// which share the codec mpeg4.
struct VideoEncoder {
    QString codec;
    QString tag;
};
struct VideoRow {
    const char* shown;
    const char* codec;
    const char* tag;
};
// The shown names must be lower case, because the lookup lowers the item's text before comparing.
// The array size must follow the number of rows: a size left too large would end in null names.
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
// Lower-case keys again. Names without a row, such as ac3, flac or mp2, are used as they stand by
// audioEncoderFor.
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

VideoEncoder videoEncoderFor(const QString& shownName)
{
    // Lowering the case lets "XVid" and "XVID" reach the same row, so both give mpeg4 with the tag
    // xvid.
    const QString name = shownName.trimmed().toLower();
    for (const VideoRow& row : kVideoEncoders)
        if (name == QLatin1String(row.shown)) return {QString::fromLatin1(row.codec), QString::fromLatin1(row.tag)};
    // A name without a row is its own encoder name, without a tag: "MPEG4" gives mpeg4 and "Copy"
    // gives copy.
    return {name, {}};
}

QString audioEncoderFor(const QString& shownName)
{
    // The same trimming and lowering as for video, so "Copy" falls through to copy here too.
    const QString name = shownName.trimmed().toLower();
    for (const AudioRow& row : kAudioEncoders)
        if (name == QLatin1String(row.shown)) return QString::fromLatin1(row.codec);
    return name;
}

// The level is the position in this array, from 0 for the highest to 4 for the lowest. The match
// is exact, and -1 marks a text that is no quality item, such as "2500 Kbps".
int qualityLevelOf(const QString& text)
{
    const char* levels[] = {"Quality: Highest", "Quality: High", "Quality: Normal", "Quality: Low", "Quality: Lowest"};
    for (int level = 0; level < 5; ++level)
        if (text == QLatin1String(levels[level])) return level;
    return -1;
}

// Used only for failure messages. The enum value indexes the array directly, so the names must
// stand in the order of ListId, and a new list needs its name here.
const char* listName(ListId id)
{
    static const char* names[] = {"VideoCodec", "VideoSize", "VideoBitrate", "VideoFramerate", "AudioCodec",
                                  "AudioBitrate", "AudioChannels", "SamplingRate", "VideoQuality", "SimpleVideoSize",
                                  "SimpleVideoFramerate", "AudioQuality", "SimpleAudioChannels", "AspectRatio",
                                  "LetterBox"};
    return names[int(id)];
}

// Every item every list can hold, with the index it had there.
std::map<ListId, std::map<QString, std::set<int>>> everyItem()
{
    // A text is kept once per list, however many states show it. The set gathers each index it was
    // seen at, which the lists judged by position need.
    std::map<ListId, std::map<QString, std::set<int>>> items;
    auto collect = [&items](const ListState& state) {
        // A list gets a key in the map only when it has an item, so one that stays empty in every
        // state is missing from the result and trips the size check in the test.
        for (int id = 0; id < kListCount; ++id)
            for (int index = 0; index < state.lists[size_t(id)].count(); ++index)
                items[ListId(id)][state.lists[size_t(id)].items[index]].insert(index);
    };
    const ListState start = profiles::startingLists();
    collect(start);
    for (const OutputEntry& entry : OutputEntryTable()) {
        for (const bool simple : {false, true}) {
            // Each entry and view starts from a fresh copy, so nothing left by an earlier entry
            // can add items or hide missing ones.
            ListState state = start;
            state.simpleView = simple;
            state.outputEntry = entry.codec.ComboText;
            profiles::applyOutputFormatPresets(state);
            profiles::refreshSimpleView(state);
            collect(state);
            profiles::viewSwitched(state);
            collect(state);
            for (int codec = 0; codec < state[ListId::VideoCodec].count(); ++codec) {
                // Each pick works on its own copy. The loop's bound and the next pick therefore do
                // not depend on what the previous pick did to the lists.
                ListState picked = state;
                picked[ListId::VideoCodec].select(codec);
                profiles::videoCodecChanged(picked);
                collect(picked);
            }
            for (const ListId quality : {ListId::VideoQuality, ListId::AudioQuality}) {
                for (int level = 0; level < state[quality].count(); ++level) {
                    ListState picked = state;
                    picked[quality].select(level);
                    profiles::applyQualityLevels(picked);
                    collect(picked);
                }
            }
        }
    }
    return items;
}

}  // namespace

TEST(ListValues, EveryItemOfEveryListHasTheValueItsTextGaveAJob)
{
    const auto items = everyItem();
    // This must stop the test, since a missing list would otherwise pass without being judged.
    ASSERT_EQ(int(items.size()), kListCount) << "a list that no state fills";
    int judged = 0;
    for (const auto& [list, keys] : items) {
        for (const auto& [key, indexes] : keys) {
            // All items share the same check lines, so the trace is what tells which list and text
            // failed.
            SCOPED_TRACE(std::string(listName(list)) + ": \"" + key.toStdString() + '"');
            const profiles::ItemValue value = profiles::itemValue(list, key);
            EXPECT_TRUE(value.known);
            ++judged;
            switch (list) {
            case ListId::VideoCodec: {
                const VideoEncoder encoder = videoEncoderFor(key);
                EXPECT_EQ(value.encoder, encoder.codec);
                EXPECT_EQ(value.encoderTag, encoder.tag);
                break;
            }
            case ListId::AudioCodec:
                EXPECT_EQ(value.encoder, audioEncoderFor(key));
                break;
            case ListId::VideoSize:
            case ListId::SimpleVideoSize:
                // The two named choices hold no pixels and are matched first; frameSizeOf would
                // turn the first into "OriginalVideoSize".
                if (key == QLatin1String("Original Video Size")) {
                    EXPECT_EQ(value.size, profiles::SizeChoice::Source);
                } else if (key == QLatin1String("Auto")) {
                    EXPECT_EQ(value.size, profiles::SizeChoice::Auto);
                } else {
                    EXPECT_EQ(value.size, profiles::SizeChoice::Pixels);
                    EXPECT_EQ(value.frameSizeText(), frameSizeOf(key));
                }
                break;
            case ListId::VideoBitrate: {
                const int level = qualityLevelOf(key);
                EXPECT_EQ(value.qualityLevel, level);
                if (level < 0) {
                    // "2500 Kbps" becomes "2500000". "Auto" has no leading number, so "000"
                    // remains and the expected rate is 0, not -1.
                    EXPECT_EQ(value.bitsPerSecond, number(leadingNumber(key) + "000").value_or(-1));
                }
                break;
            }
            case ListId::AudioBitrate: {
                QString text = leadingNumber(key);
                // Only Kbps items are multiplied: "128 Kbps" gives 128000, while "7400 bps" stays
                // 7400. "Auto" leaves an empty text here, hence -1, unlike in the video list.
                if (key.contains(QLatin1String("Kbps"))) text += QLatin1String("000");
                EXPECT_EQ(value.bitsPerSecond, number(text).value_or(-1));
                break;
            }
            case ListId::SamplingRate:
                EXPECT_EQ(value.sampleRateHz, number(leadingNumber(key)).value_or(-1));
                break;
            case ListId::VideoFramerate:
            case ListId::SimpleVideoFramerate:
                // "Auto" hands over the same rate text as a 29.97 item, so the flag is the only
                // thing that tells the two apart.
                EXPECT_EQ(value.automaticRate, key == QLatin1String("Auto"));
                EXPECT_EQ(value.rate.engineText(),
                          key == QLatin1String("Auto") ? QStringLiteral("29.97") : leadingNumber(key));
                break;
            case ListId::AudioChannels:
            case ListId::SimpleAudioChannels:
                EXPECT_EQ(value.channels == 2, key == QLatin1String("Stereo"));
                break;
            // One text has one value, so if it were seen both at index 1 and at another index, one
            // of the two checks would fail.
            case ListId::AspectRatio:
                // the job read the aspect by its place in the list
                for (const int index : indexes)
                    EXPECT_EQ(value.aspect, index == 1 ? "4:3" : index == 2 ? "16:9" : "");
                break;
            case ListId::VideoQuality:
            case ListId::AudioQuality:
                for (const int index : indexes) EXPECT_EQ(value.qualityLevel, index);
                break;
            case ListId::LetterBox:
                for (const int index : indexes) EXPECT_EQ(value.letterBox, index == 1);
                break;
            case ListId::Count:
                break;
            }
        }
    }
    // Counts distinct texts per list, not states, and guards against a pass in which hardly
    // anything was collected.
    EXPECT_GT(judged, 200);
}

TEST(ListValues, NoItemAndUnknownKeys)
{
    // an audio-only entry empties the video lists: no size, no bitrate
    EXPECT_EQ(profiles::itemValue(ListId::VideoSize, QString()).frameSizeText(), QString());
    // With no text the old reading still appended "000", which is 0. The audio check at the end of
    // this test expects -1 instead.
    EXPECT_EQ(profiles::itemValue(ListId::VideoBitrate, QString()).bitsPerSecond, 0);
    EXPECT_TRUE(profiles::itemValue(ListId::VideoFramerate, QString()).rate.none());
    // a key no list holds is worth nothing to a job
    for (const ListId list : {ListId::VideoBitrate, ListId::AudioBitrate, ListId::VideoCodec})
        EXPECT_FALSE(profiles::itemValue(list, QStringLiteral("Quality: Best")).known) << listName(list);
    EXPECT_EQ(profiles::itemValue(ListId::AudioBitrate, QStringLiteral("Auto")).bitsPerSecond, -1);
}

TEST(ListValues, FrameRatesKeepTheDecimalsTheEngineWasHanded)
{
    // The second number sets the decimals: 150 over 10 prints "15.0", 2997 over 100 prints
    // "29.97", and 25 over 1 prints none. Zero over zero stands for no rate and prints nothing.
    const struct {
        profiles::FrameRate rate;
        const char* text;
    } cases[] = {{{150, 10}, "15.0"}, {{2997, 100}, "29.97"}, {{23976, 1000}, "23.976"}, {{25, 1}, "25"}, {{0, 0}, ""}};
    for (const auto& c : cases) EXPECT_EQ(c.rate.engineText(), QLatin1String(c.text));
}
