// The window's pick-only lists: each list of profiles/ExternalLists (its
// external name, the name a screen reader says, whether a run locks it) with
// the window's member showing it, in the same order.
#pragma once

#include "app/MainWindow.h"
#include "profiles/ListState.h"

#include <array>
#include <optional>

struct WindowList {
    std::optional<ListId> id;
    QComboBox* TForm1::*member;
    const char* name;
    const char* accessibleName;
    bool lockedByRun;
};

inline constexpr int kWindowListCount = kListCount + 1;  // the external table's, with the output list
const std::array<WindowList, kWindowListCount>& windowLists();

// A list widget shows each item's display text and keeps its key (the text
// presets, picks, dumps and jobs name it by) as the item's data.
void fillListKeys(QComboBox* list, std::optional<ListId> id, const QStringList& keys);
QString itemKey(const QComboBox* list, int index);
QString currentKey(const QComboBox* list);  // empty when nothing is selected
int findKey(const QComboBox* list, const QString& key);  // -1 when no item has it
QStringList listKeys(const QComboBox* list);
