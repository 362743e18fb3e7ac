// The preset procedures: each applies its row of the preset table to the
// advanced-view lists.
#include "profiles/Catalogue.h"
#include "profiles/PresetTables.h"
#include "profiles/ProfileRules.h"

namespace profiles {

namespace {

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
            break;
        case PresetListCell::Emptied:
            list.clear();
            break;
        case PresetListCell::Filled:
            list.fill(cell.items);
            list.select(cell.selected);
            break;
        }
    }
    if (entry.aspectFirstItem) state[ListId::AspectRatio].select(0);
}

// Which preset procedure each output entry runs, by entry Number.
struct PresetDispatch {
    int number;
    const char* procedure;
    const char* argument;
};
constexpr PresetDispatch kPresetDispatch[] = {
    {0, "Preset3GP", nullptr},          {1, "Preset3G2", nullptr},
    {2, "PresetiPad", nullptr},         {3, "PresetiPod", nullptr},
    {4, "PresetiPodNano", nullptr},     {6, "PresetiPodTV", nullptr},
    {10, "PresetAppleTV", nullptr},     {13, "PresetiPodTouch", nullptr},
    {16, "PresetiPadMini", nullptr},    {18, "PresetiPhone", nullptr},
    {21, "PresetiPhoneTV", nullptr},    {22, "PresetAVI", nullptr},
    {26, "PresetMOV", nullptr},         {27, "PresetMP4", nullptr},
    {30, "PresetRM", nullptr},          {31, "PresetWMV", nullptr},
    {32, "PresetFlash", nullptr},       {33, "PresetFlash", nullptr},
    {34, "PresetVCD", nullptr},         {35, "PresetSVCD", nullptr},
    {37, "PresetAAC", nullptr},         {38, "PresetASF", nullptr},
    {39, "PresetAU", nullptr},          {40, "PresetM4A", nullptr},
    {41, "PresetMPEGAudio", "mp3"},     {42, "PresetOGG", nullptr},
    {43, "PresetRA", nullptr},          {44, "PresetWAV", nullptr},
    {45, "PresetWMA", nullptr},         {46, "PresetMPEGAudio", "mp2"},
    {47, "PresetDVD", nullptr},         {48, "PresetMPEG", nullptr},
    {49, "PresetZune", nullptr},        {53, "PresetPSP", nullptr},
    {58, "PresetPS3", nullptr},         {64, "PresetArchosAV700", nullptr},
    {67, "PresetBlackBerry", nullptr},  {73, "PresetAndroid", nullptr},
    {74, "PresetSmartPhone", nullptr},  {75, "PresetSamsungGalaxy", nullptr},
    {76, "PresetKindleFire", nullptr},
    {77, "PresetMKV", nullptr},         {78, "PresetWebMVP9", nullptr},
    {79, "PresetWebMAV1", nullptr},     {80, "PresetMP4HEVC", nullptr},
    {81, "PresetFLAC", nullptr},        {82, "PresetOpus", nullptr},
};

}  // namespace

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
    const TheAVCodec* row = FindOutputFormat(state.outputEntry);
    if (!row) return nullptr;
    for (const PresetDispatch& dispatch : kPresetDispatch) {
        if (dispatch.number != row->Number) continue;
        applyPreset(state, QString::fromLatin1(dispatch.procedure), QString::fromLatin1(dispatch.argument));
        break;
    }
    return row;
}

}  // namespace profiles
