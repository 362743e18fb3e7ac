// What the settings controls hold, as one value: the output entry, the
// lists and their picks, the view and the volume sliders, with the rules a
// user's click runs on them. The window's settings are one; a row with
// settings of its own keeps another.
#pragma once

#include "profiles/ListState.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace convert {

// The volume sliders of both views and what they mean.
struct VolumeSliders {
    int advanced = 5;  // advanced view's position, 0..10
    int simple = 5;    // simple view's position, 0..10
    QString advancedLabel;
    QString simpleLabel;
    int level = 255;  // engine scale

    bool operator==(const VolumeSliders&) const = default;
};

// A preset's settings, by the lists' external names resolved to ids.
struct PresetChoice {
    QString entry;  // the output entry's key
    bool simpleView = false;
    std::vector<std::pair<ListId, QString>> picks;  // in the order a user would pick them
    int trackBar1 = 5;
    int trackBar2 = 5;
    int loudness = 0;
};

struct SettingsState {
    // As the controls stand before the window's first show.
    SettingsState();

    QStringList entries;  // the output list's rows, separators among them
    int entryIndex = -1;
    int lastEntryIndex = 0;       // the entry a separator's pick goes back to
    QString currentOutputFormat;  // the chosen entry's container, e.g. "MP4"
    ListState lists;
    VolumeSliders volume;

    // A pick of an output entry, filling the lists as its rule says; a
    // separator row goes back to the last entry. False when nothing was
    // chosen (no such row, or a separator).
    bool chooseEntry(int index);
    // A pick in a settings list, with the rule that list's change runs.
    void pick(ListId list, int index);
    // Selections made from code: no rule runs. False when nothing changed.
    bool select(ListId list, int index);
    bool selectEntry(int index);
    // The view menu's items: the shown view's slider goes to the middle.
    void setSimpleView(bool simple);
    // False when the position did not change.
    bool setAdvancedVolume(int position);
    bool setSimpleVolume(int position);
    // A preset as a user would click it (its loudness is not a control here).
    void applyPreset(const PresetChoice& preset);

    bool operator==(const SettingsState&) const;
};

// Where `own` differs from `other`, one line per setting, as "Video Codec:
// H264": the entry, the lists of own's view, the volume.
QStringList differencesOf(const SettingsState& own, const SettingsState& other);

}  // namespace convert
