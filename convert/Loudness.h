// The loudness choice in its three spellings: the options dialog's list, the
// stored number (0 off, else the target's absolute value in LUFS) and the
// batch option's value. The engine takes the target itself (-23, ...).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace convert {

struct LoudnessChoice {
    int stored;         // "Loudness" value; 0: off
    const char* text;   // the dialog's list item
    const char* batch;  // --loudness value
};

inline constexpr LoudnessChoice kLoudnessChoices[] = {
    {0, "Off", "off"},
    {23, "-23 LUFS (broadcast)", "-23"},
    {16, "-16 LUFS (podcasts)", "-16"},
    {14, "-14 LUFS (music streaming)", "-14"},
};

QStringList loudnessListItems();
// Index in the dialog's list of a stored value; an unknown value is off.
int loudnessListIndex(int stored);
int loudnessStoredAt(int listIndex);
// The engine's target: 0 off, else negative LUFS.
inline int loudnessTarget(int stored) { return stored > 0 ? -stored : 0; }
// The stored value of a --loudness value; empty when it names no choice.
std::optional<int> loudnessFromBatch(const QString& value);
QString loudnessBatchText(int stored);

}  // namespace convert
