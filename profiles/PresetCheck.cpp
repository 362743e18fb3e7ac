/*
 * Replays a preset on its own copy of the lists and reports what does not fit. The entry fills the
 * lists, the view rules follow, and then each pick is looked up, selected and passed through the
 * rule for its list. The caller's state is never touched.
 */
#include "profiles/ProfileRules.h"

namespace profiles {

void listPicked(ListState& state, ListId id)
{
    switch (id) {
    case ListId::VideoCodec: videoCodecChanged(state); break;
    case ListId::VideoQuality:
    case ListId::AudioQuality: applyQualityLevels(state); break;
    case ListId::SimpleVideoSize: followCopy(state, ListId::VideoSize, ListId::SimpleVideoSize); break;
    case ListId::SimpleVideoFramerate: followCopy(state, ListId::VideoFramerate, ListId::SimpleVideoFramerate); break;
    case ListId::SimpleAudioChannels: followCopy(state, ListId::AudioChannels, ListId::SimpleAudioChannels); break;
    default: break;
    }
}

PresetCheck checkPreset(ListState state, const QString& entry, bool simpleView, const std::vector<ListPick>& picks)
{
    PresetCheck check;
    state.outputEntry = entry;
    if (!applyOutputFormatPresets(state)) {
        // every list's items depend on the entry: nothing after it can be judged
        check.entryMissing = true;
        return check;
    }
    refreshSimpleView(state);
    state.simpleView = simpleView;
    viewSwitched(state);
    // The order of picks matters. With an AVI entry, picking "H264" refills the audio codecs
    // without "pcm_s16le", so a later pick of that codec is reported missing.
    for (const ListPick& pick : picks) {
        const int index = state[pick.id].findText(pick.text);
        if (index < 0) {
            check.missing.push_back(pick);
            continue;
        }
        state[pick.id].select(index);
        listPicked(state, pick.id);
    }
    return check;
}

}  // namespace profiles
