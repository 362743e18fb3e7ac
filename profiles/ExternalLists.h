// The names by which scripts, presets, dumps and the batch command line call
// the settings lists, in one table. They are an interface: saved presets and
// people's scripts hold them, so they never change with the code's names.
// In the order a dump lists them.
#pragma once

#include "profiles/ListState.h"

#include <QString>

#include <array>
#include <optional>

namespace profiles {

struct ExternalList {
    std::optional<ListId> id;  // none: the output entry list
    const char* name;          // "ComboVideoCodec"
    const char* accessibleName;
    bool lockedByRun;  // a running conversion locks it
};

inline constexpr int kExternalListCount = kListCount + 1;
const std::array<ExternalList, kExternalListCount>& externalLists();

// The list that name calls; nothing when no list has it. The output entry
// list is found too (its id is none).
const ExternalList* externalListNamed(const QString& name);
// The name of a settings list.
QString externalName(ListId id);

}  // namespace profiles
