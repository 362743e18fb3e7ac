// The rules of the output profiles, acting on the plain list model: the
// output entry's presets, the simple view's quality levels and copied lists,
// and the audio codecs that follow a video codec.
#pragma once

#include "profiles/ListState.h"

#include <QString>

#include <vector>

struct TheAVCodec;

namespace profiles {

// The lists as a new window shows them, before its first show applies an
// output entry: the advanced view's and the general group's lists and the
// simple view's quality levels (profiles/StartingLists.cpp).
ListState startingLists();

// Presets (profiles/Presets.cpp)
// The lists every entry starts from.
void fillStandardLists(ListState& state);
// Applies the preset procedure of that name ("PresetAVI", ...); argument is
// the audio codec of "PresetMPEGAudio". False for an unknown name.
bool applyPreset(ListState& state, const QString& procedure, const QString& argument = QString());
// The row of state.outputEntry with its preset applied; nullptr (and the
// lists untouched) when the text is no entry.
const TheAVCodec* applyOutputFormatPresets(ListState& state);

// Simple view (profiles/SimpleView.cpp)
void fillQualityLists(ListState& state);
// After an entry's preset: the copies follow their advanced lists.
void refreshSimpleView(ListState& state);
// A quality pick: the advanced bitrate lists follow the levels.
void applyQualityLevels(ListState& state);
// A pick in a copied list selects the same entry in its advanced original.
void followCopy(ListState& state, ListId advanced, ListId copy);
// The view was switched (state.simpleView is the new one).
void viewSwitched(ListState& state);

// Codec rule (profiles/CodecRules.cpp)
void videoCodecChanged(ListState& state);

// Presets, checked before anything is applied (profiles/PresetCheck.cpp)
// What a user's pick in list `id` sets off in the other lists, as the
// window's change handlers do.
void listPicked(ListState& state, ListId id);
struct ListPick {
    ListId id;
    QString text;
};
struct PresetCheck {
    bool entryMissing = false;    // the entry is none of the catalogue's
    std::vector<ListPick> missing;  // picks their list does not hold when their turn comes
    bool applies() const { return !entryMissing && missing.empty(); }
};
// Applies the entry, the view and the picks, in that order, to a copy of
// `state`, as a user's clicks would, and tells what would not be found.
PresetCheck checkPreset(ListState state, const QString& entry, bool simpleView, const std::vector<ListPick>& picks);

// The codec lists' item that stores a stream as it is.
inline constexpr char kCopyChoice[] = "Copy";
// What has no say while a stream is copied: the lists that only shape that
// stream (sizes, rates, bitrates, channels, quality levels, aspect) and the
// volume sliders when the sound is copied. The window disables them, and
// enables them again when "Copy" is no longer chosen or a run ends.
struct CopyLocks {
    std::vector<ListId> lists;
    bool volume = false;
};
CopyLocks copyLocks(const ListState& state);

}  // namespace profiles
