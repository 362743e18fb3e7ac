// The preset, simple-view and codec rules on the plain list model: no window.
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"

#include <gtest/gtest.h>

#include <ostream>

using L = QStringList;

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

enum Level { Highest, Higher, Normal, Lower, Lowest };

// The lists as choosing that entry leaves them (presets, then the simple view's refresh).
ListState chosen(const QString& entry, bool simpleView = true)
{
    ListState state = profiles::startingLists();
    state.simpleView = simpleView;
    state.outputEntry = entry;
    EXPECT_NE(profiles::applyOutputFormatPresets(state), nullptr) << entry.toStdString();
    profiles::refreshSimpleView(state);
    return state;
}

}  // namespace

TEST(SimpleViewRules, VideoQualityPicksVideoBitrate)
{
    const struct {
        const char* entry;
        int level;
        const char* bitrate;
    } cases[] = {
        // five entries: index from the top down
        {"Apple iPhone (*.mp4)", Highest, "2500 Kbps"},
        {"Apple iPhone (*.mp4)", Lowest, "512 Kbps"},
        // eight entries
        {"Apple iPod Nano (*.mp4)", Normal, "768 Kbps"},
        {"Apple iPod Nano (*.mp4)", Lower, "640 Kbps"},
        {"Apple iPod Nano (*.mp4)", Lowest, "512 Kbps"},
        // ten entries without 6000 Kbps
        {"Apple iPhone Video For TV (*.mp4)", Normal, "1200 Kbps"},
        // lists holding "6000 Kbps" go by text, whatever their length
        {"MP4 - MPEG4 Video (*.mp4)", Normal, "2500 Kbps"},
        {"MP4 - MPEG4 Video (*.mp4)", Higher, "5000 Kbps"},
        {"Samsung Galaxy Series (*.mp4)", Normal, "2500 Kbps"},
        {"Samsung Galaxy Series (*.mp4)", Lowest, "1000 Kbps"},  // absent: stays as it was
        // a single entry is always chosen
        {"PSP Video (*.mp4)", Highest, "768 Kbps"},
        {"PSP Video (*.mp4)", Lowest, "768 Kbps"},
    };
    for (const auto& c : cases) {
        ListState state = chosen(c.entry);
        ListModel& bitrate = state[ListId::VideoBitrate];
        bitrate.select(1);
        const QString before = bitrate.currentText();
        state[ListId::VideoQuality].select(c.level);
        profiles::applyQualityLevels(state);
        const QString expected = bitrate.findText(c.bitrate) >= 0 ? c.bitrate : before;
        EXPECT_EQ(bitrate.currentText(), expected) << c.entry << " level " << c.level;

        // the advanced view ignores quality picks
        ListState advanced = chosen(c.entry, false);
        advanced[ListId::VideoBitrate].select(1);
        const ListModel picked = advanced[ListId::VideoBitrate];
        advanced[ListId::VideoQuality].select(c.level);
        profiles::applyQualityLevels(advanced);
        EXPECT_EQ(advanced[ListId::VideoBitrate], picked) << c.entry;
    }
    // Samsung's "2500 Kbps" sits at index 5, not at the 10-entry rule's 6
    ListState samsung = chosen("Samsung Galaxy Series (*.mp4)");
    samsung[ListId::VideoQuality].select(Normal);
    profiles::applyQualityLevels(samsung);
    EXPECT_EQ(samsung[ListId::VideoBitrate].index, 5);
}

TEST(SimpleViewRules, CopiesFollowTheirOriginalsAndPicksGoBack)
{
    ListState state = chosen("3GP - Mobile Video Format (*.3gp)");
    EXPECT_EQ(state[ListId::SimpleVideoSize], state[ListId::VideoSize]);
    EXPECT_EQ(state[ListId::SimpleVideoFramerate], state[ListId::VideoFramerate]);
    EXPECT_EQ(state[ListId::SimpleAudioChannels].index, 1) << "3GP starts in mono";
    EXPECT_EQ(state[ListId::AudioChannels].index, 1);

    state[ListId::SimpleVideoSize].select(0);
    profiles::followCopy(state, ListId::VideoSize, ListId::SimpleVideoSize);
    EXPECT_EQ(state[ListId::VideoSize].currentText(), state[ListId::SimpleVideoSize].currentText());

    // a copy whose text sits elsewhere in the original is found by its text
    state[ListId::VideoSize].items.prepend("Original Video Size");
    state[ListId::SimpleVideoSize].select(2);
    profiles::followCopy(state, ListId::VideoSize, ListId::SimpleVideoSize);
    EXPECT_EQ(state[ListId::VideoSize].index, 3);

    // nothing picked in the copy: the original keeps its pick
    state[ListId::SimpleVideoSize].select(-1);
    profiles::followCopy(state, ListId::VideoSize, ListId::SimpleVideoSize);
    EXPECT_EQ(state[ListId::VideoSize].index, 3);
}

TEST(CodecRules, AviAudioCodecsFollowVideoCodec)
{
    const L full = {"pcm_s16le", "mp3", "mp2", "ac3"};
    const L compressed = {"mp3", "mp2", "ac3"};
    ListState state = chosen("AVI - Audio Video Interleave (*.avi)", false);
    EXPECT_EQ(state[ListId::AudioCodec].items, (L{"mp3", "mp2", "ac3", "pcm_s16le"}));

    const struct {
        const char* videoCodec;
        L audioCodecs;
    } picks[] = {{"UNCOMPRESSED", compressed}, {"MPEG4", full}, {"H264", compressed},
                 {"DIVX", compressed},         {"XVID", compressed}, {"MPEG4", full}};
    for (const auto& p : picks) {
        state[ListId::AudioCodec].select(2);  // an earlier choice is not kept
        state[ListId::VideoCodec].select(state[ListId::VideoCodec].findText(p.videoCodec));
        ASSERT_GE(state[ListId::VideoCodec].index, 0) << p.videoCodec;
        profiles::videoCodecChanged(state);
        EXPECT_EQ(state[ListId::AudioCodec].items, p.audioCodecs) << p.videoCodec;
        EXPECT_EQ(state[ListId::AudioCodec].index, 0) << p.videoCodec;
    }

    // other entries, the Archos AVI device included, keep their audio codecs
    for (const char* entry : {"MP4 - MPEG4 Video (*.mp4)", "Archos AV700 (*.avi)"}) {
        ListState other = chosen(entry, false);
        const ListModel before = other[ListId::AudioCodec];
        for (int i = 0; i < other[ListId::VideoCodec].count(); ++i) {
            other[ListId::VideoCodec].select(i);
            profiles::videoCodecChanged(other);
            EXPECT_EQ(other[ListId::AudioCodec], before) << entry;
        }
    }
}

TEST(PresetRules, EveryEntryFillsItsListsAndSeparatorsChangeNothing)
{
    for (const TheAVCodec& row : OutputFormatTable) {
        ListState state;
        state.outputEntry = row.ComboText;
        ASSERT_EQ(profiles::applyOutputFormatPresets(state), &row) << row.ComboText.toStdString();
        // every filled list has a default
        for (const ListModel& list : state.lists)
            if (!list.items.isEmpty()) {
                EXPECT_GE(list.index, 0) << row.ComboText.toStdString();
            }
        // an entry with audio always offers an audio codec
        EXPECT_FALSE(state[ListId::AudioCodec].items.isEmpty()) << row.ComboText.toStdString();
    }
    ListState untouched;
    untouched.outputEntry = kOutputFormatSeparator;
    profiles::fillStandardLists(untouched);
    const ListState before = untouched;
    EXPECT_EQ(profiles::applyOutputFormatPresets(untouched), nullptr);
    EXPECT_EQ(untouched.lists, before.lists);
}

TEST(ListModel, BehavesAsThePickOnlyLists)
{
    ListModel list;
    EXPECT_EQ(list.currentText(), "");
    list.fill({"a", "b"});
    EXPECT_EQ(list.index, 0) << "filling an empty list selects its first item";
    list.select(5);
    EXPECT_EQ(list.index, -1) << "an index the list does not hold selects nothing";
    list.fill({});
    EXPECT_EQ(list.index, -1);
}
