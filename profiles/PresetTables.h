// What each output entry's preset puts into the advanced-view lists, as data:
// the named lists several entries share, and one row per preset procedure
// saying, for every list, whether it is left alone, emptied or refilled
// (with which items and which default).
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// The advanced lists a preset may rebuild, in table column order.
enum PresetControl {
    pcVideoCodec,
    pcVideoSize,
    pcVideoBitrate,
    pcVideoFramerate,
    pcAudioCodec,
    pcAudioBitrate,
    pcSamplingRate,
    kPresetControlCount
};

struct PresetListCell {
    enum Kind { Unchanged, Emptied, Filled };
    Kind kind = Unchanged;
    QStringList items;
    int selected = -1;  // index of the default in items
};

struct PresetEntry {
    QString procedure;  // the TForm1 method that applies it, e.g. "PresetAVI"
    std::array<PresetListCell, kPresetControlCount> cells;
    bool aspectFirstItem = false;  // select the aspect list's first item
};

// A named list ("SizeListFull", "AudioBitrateListStandard", ...); an empty
// list for an unknown name.
const QStringList& NamedPresetList(const QString& name);
QStringList NamedPresetListNames();

// The row of a preset procedure; nullptr for an unknown name.
const PresetEntry* FindPresetEntry(const QString& procedure);
// Every row, in no particular order.
const std::vector<PresetEntry>& PresetEntries();
