/*
 * Converts a loudness choice between its list position, stored number and batch text by scanning
 * one shared table, whose order is therefore also the order of the list.
 */
#include "convert/Loudness.h"

#include <iterator>

namespace convert {

QStringList loudnessListItems()
{
    QStringList items;
    for (const LoudnessChoice& choice : kLoudnessChoices) items << QLatin1String(choice.text);
    return items;
}

int loudnessListIndex(int stored)
{
    for (int i = 0; i < int(std::size(kLoudnessChoices)); ++i)
        if (kLoudnessChoices[i].stored == stored) return i;
    // Entry 0 is "Off", so an unknown 20 gives index 0 and, through loudnessBatchText(), "off".
    return 0;
}

int loudnessStoredAt(int listIndex)
{
    if (listIndex < 0 || listIndex >= int(std::size(kLoudnessChoices))) return 0;
    return kLoudnessChoices[listIndex].stored;
}

std::optional<int> loudnessFromBatch(const QString& value)
{
    for (const LoudnessChoice& choice : kLoudnessChoices)
        if (value == QLatin1String(choice.batch)) return choice.stored;
    return std::nullopt;
}

QString loudnessBatchText(int stored)
{
    return QLatin1String(kLoudnessChoices[loudnessListIndex(stored)].batch);
}

}  // namespace convert
