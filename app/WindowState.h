// The window's settings as values that travel: presets (saved under a name,
// shared as files) and the batch command that reproduces the window.
//
// Both are read from the window and, for presets, put back through the
// handlers a user's clicks reach, so every rule of the window holds.
// GUI thread only.
#pragma once

#include "convert/ControlsSnapshot.h"
#include "convert/SettingsState.h"
#include "convert/SourceRows.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class TForm1;
struct ListState;
struct AppContext;

// The lists a --pick may name and a dump shows, in dump order.
std::vector<std::pair<QString, QComboBox*>> namedLists(TForm1& form);
QStringList listItems(const QComboBox* list);
// What --dump prints: every named list, both sliders and their labels, the
// volume, the view and the rows.
QJsonObject windowDump(TForm1& form);
// What the window's settings and list hold now.
convert::ControlsSnapshot snapshotOf(TForm1& form);
// A user's pick: the selection moves, then the list reports the activation.
void pickAsUser(QComboBox* list, int index);

// ---- presets ----

struct WindowPreset {
    QString name;
    QString entry;  // the output entry's text
    bool simpleView = false;
    QList<QPair<QString, QString>> lists;  // list name -> chosen text, in the order they are applied
    int trackBar1 = 5;                     // advanced view's volume slider
    int trackBar2 = 5;                     // simple view's volume slider
    int loudness = 0;                      // stored form of "Normalize loudness:"
};

inline constexpr int kPresetFormatVersion = 1;

QByteArray presetToJson(const WindowPreset& preset);
// Empty with a plain reason when the text is not a preset this program reads.
std::optional<WindowPreset> presetFromJson(const QByteArray& json, QString& error);

// One file name inside the presets folder for any preset name ("/" and ".."
// included): every byte outside letters, digits, blank, "-" and "_" is
// written as %XX, and names too long for a file name end in a hash.
QString presetFileName(const QString& name);
// $XDG_CONFIG_HOME/Larkmoor/presets (beside a test's settings file when it has one)
QString presetsFolder(const AppContext& context);
// Written to a temporary file and renamed: a crash leaves the old file whole.
bool writePresetFile(const QString& path, const WindowPreset& preset, QString& error);
std::optional<WindowPreset> readPresetFile(const QString& path, QString& error);
// Every readable preset of the folder, in name order.
QList<WindowPreset> loadPresets(const QString& folder);
// The preset of that name in the folder.
std::optional<WindowPreset> findPreset(const QString& folder, const QString& name, QString& error);

// The name offered when a preset is exported: the preset's name as it
// reads, only "/" and control characters replaced, ".json" added.
QString presetExportFileName(const QString& name);

WindowPreset capturePreset(TForm1& form, const QString& name);
// What of the preset these lists cannot take (the entry, a list's item, a
// list or a loudness this version does not have), named as "ComboVideoCodec
// \"H264\""; empty when the preset applies as a whole.
QStringList presetProblems(const ListState& lists, const WindowPreset& preset);
// Applies in the order a user would click: entry, view, the simple view's
// lists, video codec, audio codec, the other advanced lists, the simple
// view's slider, the advanced view's slider. A preset that cannot apply as a
// whole applies nothing: returns what is missing, empty when it applied.
QStringList applyPreset(TForm1& form, const WindowPreset& preset);
// A preset's list picks by the lists' ids; presetProblems has found every name.
convert::PresetChoice presetChoiceOf(const WindowPreset& preset);

// A row's own settings as the program keeps them (a preset on one line),
// and back: nothing, with the reason in `error`, when the text is not
// settings this program reads or they do not apply as a whole.
QByteArray rowSettingsToJson(const convert::RowSettings& own);
std::optional<convert::RowSettings> rowSettingsFromJson(const QByteArray& json, QString& error);

// ---- the run as a command line ----

using convert::bashWord;
using convert::CommandLine;
// The batch command reproducing the window's current state, run by `program`.
CommandLine commandLineFor(TForm1& form, const QByteArray& program);
