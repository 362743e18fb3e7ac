/*
 * Keeps the output entry, the settings lists, the view and the volume sliders in step as one
 * value. chooseEntry, pick and setSimpleView change their part and then run the profiles rules for
 * it, while select and selectEntry only move a selection. applyPreset replays a stored preset
 * through the first group, so its order of calls matters. differencesOf turns two such values into
 * lines of text.
 */
#include "convert/SettingsState.h"

#include "preview/Volume.h"
#include "profiles/ExternalLists.h"
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"

#include <algorithm>

namespace convert {

namespace {
constexpr int kSliderMiddle = 5;
constexpr int kSliderMost = 10;
}  // namespace

SettingsState::SettingsState()
{
    // Both sliders already stand at 5, so setAdvancedVolume(5) would return early and leave the
    // labels empty; they are filled directly instead.
    const preview::VolumeStep step = preview::volumeStep(kSliderMiddle);
    volume.advancedLabel = step.label;
    volume.level = step.level;
    volume.simpleLabel = QStringLiteral("100%");
    entries = OutputFormatListItems();
    // Entry 0 is selected without its presets, so currentOutputFormat stays empty until
    // chooseEntry takes an entry.
    entryIndex = 0;
    lists = profiles::startingLists();
    lists.outputEntry = entries.value(0);
    lists.simpleView = false;
}

bool SettingsState::operator==(const SettingsState& other) const
{
    return entryIndex == other.entryIndex && lastEntryIndex == other.lastEntryIndex &&
           currentOutputFormat == other.currentOutputFormat && lists.lists == other.lists.lists &&
           lists.outputEntry == other.lists.outputEntry && lists.simpleView == other.lists.simpleView &&
           volume == other.volume && entries == other.entries;
}

bool SettingsState::select(ListId list, int index)
{
    if (lists[list].index == index) return false;
    lists[list].select(index);
    return true;
}

bool SettingsState::selectEntry(int index)
{
    // An index outside the list becomes -1, for which value() gives an empty outputEntry.
    // lastEntryIndex is left alone, so a separator picked later still goes back to the last entry
    // chooseEntry took.
    const int selected = index >= 0 && index < entries.size() ? index : -1;
    if (selected == entryIndex) return false;
    entryIndex = selected;
    lists.outputEntry = entries.value(selected);
    return true;
}

bool SettingsState::chooseEntry(int index)
{
    if (index < 0 || index >= entries.size()) return false;
    entryIndex = index;
    lists.outputEntry = entries[index];
    // With lastEntryIndex 3, a pick of a separator at row 5 ends on entry 3 again. It returns
    // before the presets run, so the picks in the lists survive.
    if (lists.outputEntry.contains(kOutputFormatSeparatorMark)) {
        entryIndex = lastEntryIndex;
        lists.outputEntry = entries.value(entryIndex);
        return false;
    }
    // The rule gets only lists, so the new outputEntry must be in place before this call. When it
    // returns null, currentOutputFormat keeps its former value.
    if (const TheAVCodec* row = profiles::applyOutputFormatPresets(lists)) currentOutputFormat = row->OutFormat;
    lastEntryIndex = entryIndex;
    profiles::refreshSimpleView(lists);
    return true;
}

void SettingsState::pick(ListId list, int index)
{
    // The selection comes first because the rules below are given the lists and not the new index.
    lists[list].select(index);
    switch (list) {
    case ListId::VideoCodec: profiles::videoCodecChanged(lists); break;
    case ListId::VideoQuality:
    case ListId::AudioQuality: profiles::applyQualityLevels(lists); break;
    case ListId::SimpleVideoSize: profiles::followCopy(lists, ListId::VideoSize, ListId::SimpleVideoSize); break;
    case ListId::SimpleVideoFramerate:
        profiles::followCopy(lists, ListId::VideoFramerate, ListId::SimpleVideoFramerate);
        break;
    case ListId::SimpleAudioChannels:
        profiles::followCopy(lists, ListId::AudioChannels, ListId::SimpleAudioChannels);
        break;
    default: break;  // the other lists are read by the job alone
    }
}

void SettingsState::setSimpleView(bool simple)
{
    lists.simpleView = simple;
    if (simple) setSimpleVolume(kSliderMiddle);
    else setAdvancedVolume(kSliderMiddle);
    profiles::viewSwitched(lists);
}

bool SettingsState::setAdvancedVolume(int position)
{
    position = std::clamp(position, 0, kSliderMost);
    // The comparison follows the clamp: position 14 counts as 10, and returns false if the slider
    // is already there.
    if (position == volume.advanced) return false;
    volume.advanced = position;
    const preview::VolumeStep step = preview::volumeStep(position);
    volume.advancedLabel = step.label;
    volume.level = step.level;
    return true;
}

bool SettingsState::setSimpleVolume(int position)
{
    position = std::clamp(position, 0, kSliderMost);
    if (position == volume.simple) return false;
    volume.simple = position;
    // The engine level is set through the advanced slider. Its result is ignored, since the simple
    // position has changed even if the advanced one has not.
    setAdvancedVolume(preview::advancedPositionFor(position));
    volume.simpleLabel = preview::simpleVolumeLabel(position);
    return true;
}

void SettingsState::applyPreset(const PresetChoice& preset)
{
    const int entry = int(entries.indexOf(preset.entry));
    // The entry goes first because its presets fill the lists and could undo the picks made below.
    // An unknown entry leaves the current one, and the rest of the preset still applies.
    if (entry >= 0) chooseEntry(entry);
    setSimpleView(preset.simpleView);
    for (const auto& [list, key] : preset.picks) {
        const int index = lists[list].findText(key);
        // A key the list does not hold is skipped and leaves that list as it is. The others go
        // through pick, so a rule run by a later pick can change what an earlier one set.
        if (index >= 0) pick(list, index);
    }
    setSimpleVolume(preset.trackBar2);
    // Must be last, as setSimpleVolume moves the advanced slider too: with trackBar2 at 7 and
    // trackBar1 at 3, the level ends as that of advanced position 3.
    setAdvancedVolume(preset.trackBar1);
}

QStringList differencesOf(const SettingsState& own, const SettingsState& other)
{
    QStringList lines;
    if (own.lists.outputEntry != other.lists.outputEntry)
        lines << QStringLiteral("Output: ") + own.lists.outputEntry.trimmed();
    if (own.lists.simpleView != other.lists.simpleView)
        lines << (own.lists.simpleView ? QStringLiteral("Simple view") : QStringLiteral("Advanced view"));
    static constexpr ListId kSimple[] = {ListId::VideoQuality, ListId::SimpleVideoSize, ListId::SimpleVideoFramerate,
                                         ListId::AudioQuality, ListId::SimpleAudioChannels};
    for (const profiles::ExternalList& list : profiles::externalLists()) {
        if (!list.id) continue;
        const bool simpleList = std::find(std::begin(kSimple), std::end(kSimple), *list.id) != std::end(kSimple);
        if (simpleList != own.lists.simpleView) continue;  // not shown in the row's view
        const QString text = own.lists[*list.id].currentText();
        // When the views differ, a list is named even if its text is the same, because the other
        // state shows a different set of lists.
        if (text != other.lists[*list.id].currentText() || own.lists.simpleView != other.lists.simpleView)
            lines << QString::fromLatin1(list.accessibleName) + QStringLiteral(": ") + text;
    }
    const QString& volume = own.lists.simpleView ? own.volume.simpleLabel : own.volume.advancedLabel;
    // The engine levels decide, not the labels, so different slider positions with the same level
    // give no line.
    if (own.volume.level != other.volume.level) lines << QStringLiteral("Volume: ") + volume;
    return lines;
}

}  // namespace convert
