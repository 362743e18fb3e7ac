// The simple settings view steers the advanced lists, which are what the
// conversion reads: quality levels pick bitrates there, and a pick in a
// copied list selects the same entry in its advanced original.
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"

#include <iterator>

namespace profiles {

namespace {

const QStringList kQualityLevels = {"Highest", "Higher", "Normal", "Lower", "Lowest"};
constexpr int kNormal = 2;

SimpleStart simpleStart(const ListState& state)
{
    const OutputEntry* entry = FindOutputEntry(state.outputEntry);
    return entry ? entry->simpleStart : SimpleStart::FirstLevel;
}

bool monoFirst(const ListState& state)
{
    const OutputEntry* entry = FindOutputEntry(state.outputEntry);
    return entry && entry->monoFirst;
}

// The copies of the simple view and their advanced originals.
struct CopiedList {
    ListId copy;
    ListId advanced;
};
constexpr CopiedList kCopiedLists[] = {
    {ListId::SimpleVideoSize, ListId::VideoSize},
    {ListId::SimpleVideoFramerate, ListId::VideoFramerate},
    {ListId::SimpleAudioChannels, ListId::AudioChannels},
};

// Video bitrate index per quality level, by list length.
int videoBitrateIndex(int listCount, int level)
{
    static const int kFiveToSeven[] = {4, 3, 2, 1, 0};
    static const int kEight[] = {7, 6, 4, 3, 2};
    static const int kTen[] = {9, 8, 6, 5, 4};
    switch (listCount) {
    case 5: case 6: case 7: return kFiveToSeven[level];
    case 8: return kEight[level];
    case 10: return kTen[level];
    }
    return -1;
}

// Levels that pick a bitrate list's item by its text. The first row that
// applies wins: it applies when its entry is the chosen one (any entry when
// none is named) and its list holds the marker item. A row that shows the
// default also sets the level list to the level of the preset's pick.
struct LevelsByText {
    const char* entry;  // exact output list text; nullptr: any entry
    const char* marker;
    ListId list;   // the advanced list the levels pick in
    ListId level;  // the simple list whose level is read
    const char* texts[5];  // per level, "Highest" to "Lowest"
    bool showsDefault;
};
constexpr LevelsByText kLevelsByText[] = {
    // constant-quality lists of the modern video entries
    {nullptr, "Quality: High", ListId::VideoBitrate, ListId::VideoQuality,
     {"Quality: Highest", "Quality: High", "Quality: Normal", "Quality: Low", "Quality: Lowest"}, true},
    // the standard video bitrates
    {nullptr, "6000 Kbps", ListId::VideoBitrate, ListId::VideoQuality,
     {"6000 Kbps", "5000 Kbps", "2500 Kbps", "2000 Kbps", "1000 Kbps"}, false},
    // Opus stops at 256 Kbps, where the index rule of the audio entries
    // would select past the end
    {"OPUS - Opus Audio (*.opus)", "128 Kbps", ListId::AudioBitrate, ListId::AudioQuality,
     {"256 Kbps", "192 Kbps", "128 Kbps", "96 Kbps", "64 Kbps"}, true},
};

const LevelsByText* levelsByTextFor(const ListState& state)
{
    for (const LevelsByText& row : kLevelsByText) {
        if (row.entry && state.outputEntry != QLatin1String(row.entry)) continue;
        if (state[row.list].findText(QLatin1String(row.marker)) >= 0) return &row;
    }
    return nullptr;
}

// The level whose text the list shows; -1 when it shows none of them.
int levelShown(const LevelsByText& row, const ListState& state)
{
    const QString shown = state[row.list].currentText();
    for (int level = 0; level < int(std::size(row.texts)); ++level)
        if (shown == QLatin1String(row.texts[level])) return level;
    return -1;
}
// Audio-only entries: audio bitrate index per level.
constexpr int kAudioBitrateByLevel[] = {12, 9, 7, 5, 3};

}  // namespace

void fillQualityLists(ListState& state)
{
    for (ListId id : {ListId::VideoQuality, ListId::AudioQuality}) {
        state[id].fill(kQualityLevels);
        state[id].select(0);
    }
}

void refreshSimpleView(ListState& state)
{
    for (const CopiedList& copied : kCopiedLists) {
        const ListModel& from = state[copied.advanced];
        ListModel& to = state[copied.copy];
        to.fill(from.items);
        to.select(from.index);
    }

    const int channel = monoFirst(state) ? 1 : 0;
    state[ListId::SimpleAudioChannels].select(channel);
    state[ListId::AudioChannels].select(channel);

    if (!state[ListId::VideoCodec].currentText().isEmpty())
        fillQualityLists(state);
    else
        state[ListId::VideoQuality].clear();

    state[ListId::VideoQuality].select(simpleStart(state) == SimpleStart::NormalVideo ? kNormal : 0);

    if (const LevelsByText* row = levelsByTextFor(state); row && row->showsDefault) {
        const int level = levelShown(*row, state);
        if (level >= 0) state[row->level].select(level);
    }
}

void applyQualityLevels(ListState& state)
{
    if (!state.simpleView) return;

    ListModel& videoBitrate = state[ListId::VideoBitrate];
    const int count = videoBitrate.count();
    if (count == 1) {
        videoBitrate.select(0);
        return;
    }

    if (const LevelsByText* row = levelsByTextFor(state)) {
        const int level = int(kQualityLevels.indexOf(state[row->level].currentText()));
        if (level >= 0) {
            ListModel& list = state[row->list];
            const int index = list.findText(QLatin1String(row->texts[level]));
            if (index >= 0) list.select(index);
        }
        return;
    }

    const int videoLevel = state[ListId::VideoQuality].index;
    if (videoBitrateIndex(count, 0) >= 0) {
        if (videoLevel >= 0 && videoLevel < kQualityLevels.size())
            videoBitrate.select(videoBitrateIndex(count, videoLevel));
        return;
    }

    const int audioLevel = state[ListId::AudioQuality].index;
    if (audioLevel >= 0 && audioLevel < kQualityLevels.size())
        state[ListId::AudioBitrate].select(kAudioBitrateByLevel[audioLevel]);
}

void followCopy(ListState& state, ListId advanced, ListId copy)
{
    const ListModel& from = state[copy];
    ListModel& to = state[advanced];
    const int index = from.index;
    if (index < 0) return;
    if (index < to.count() && to.items[index] == from.currentText()) {
        to.select(index);
        return;
    }
    const int byText = to.findText(from.currentText());
    if (byText >= 0) to.select(byText);
}

void viewSwitched(ListState& state)
{
    if (simpleStart(state) == SimpleStart::NormalOnSwitch) {
        state[ListId::VideoQuality].select(kNormal);
        state[ListId::AudioQuality].select(kNormal);
    }
}

}  // namespace profiles
