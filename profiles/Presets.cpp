// The preset procedures: each applies its row of the preset table to the
// advanced-view lists.
#include "profiles/Catalogue.h"
#include "profiles/PresetTables.h"
#include "profiles/ProfileRules.h"

namespace profiles {

namespace {

// Maps each PresetControl column to the list it rebuilds, purely by position: pcVideoBitrate is 2,
// so cells[2] goes to ListId::VideoBitrate. Keep this order in step with the enum, or a preset's
// items land in the wrong list.
constexpr ListId kPresetLists[kPresetControlCount] = {
    ListId::VideoCodec, ListId::VideoSize,    ListId::VideoBitrate, ListId::VideoFramerate,
    ListId::AudioCodec, ListId::AudioBitrate, ListId::SamplingRate,
};

void applyPresetEntry(ListState& state, const PresetEntry& entry)
{
    for (int control = 0; control < kPresetControlCount; ++control) {
        const PresetListCell& cell = entry.cells[control];
        ListModel& list = state[kPresetLists[control]];
        switch (cell.kind) {
        case PresetListCell::Unchanged:
            // The list keeps whatever items and selection it had, so the outcome of a preset can
            // depend on the state passed in.
            break;
        case PresetListCell::Emptied:
            list.clear();
            break;
        case PresetListCell::Filled:
            list.fill(cell.items);
            // Selected after the fill because the index counts within the new items.
            list.select(cell.selected);
            break;
        }
    }
    // The aspect list has no column in the table; only its selection moves here, not its items.
    if (entry.aspectFirstItem) state[ListId::AspectRatio].select(0);
}

}  // namespace

// Fills items only: no default is selected here, and the two codec lists are not touched.
void fillStandardLists(ListState& state)
{
    state[ListId::VideoSize].fill(NamedPresetList("SizeListStandard"));
    state[ListId::VideoBitrate].fill(NamedPresetList("VideoBitrateListStandard"));
    state[ListId::VideoFramerate].fill(NamedPresetList("FrameRateListStandard"));
    state[ListId::AudioBitrate].fill(NamedPresetList("AudioBitrateListStandard"));
    state[ListId::SamplingRate].fill(NamedPresetList("SampleRateListStandard"));
}

bool applyPreset(ListState& state, const QString& procedure, const QString& argument)
{
    const PresetEntry* row = FindPresetEntry(procedure);
    if (!row) return false;
    if (procedure == QLatin1String("PresetMPEGAudio")) {
        // one row for both layers; the codec list names the layer
        PresetEntry entry = *row;
        // Changed in a copy, since the table's row is const and shared by both layers. Any
        // argument but exactly "mp3" gives mp2; the cell's kind and default index still come from
        // the row.
        entry.cells[pcAudioCodec].items =
            QStringList{argument == QLatin1String("mp3") ? QStringLiteral("mp3") : QStringLiteral("mp2")};
        applyPresetEntry(state, entry);
        return true;
    }
    applyPresetEntry(state, *row);
    return true;
}

const TheAVCodec* applyOutputFormatPresets(ListState& state)
{
    // This row only supplies the preset's name and argument; the returned format comes from a
    // second lookup by the same text.
    const OutputEntry* row = FindOutputEntry(state.outputEntry);
    if (!row) return nullptr;
    applyPreset(state, QString::fromLatin1(row->preset), QString::fromLatin1(row->presetArgument));
    return FindOutputFormat(state.outputEntry);
}

}  // namespace profiles
