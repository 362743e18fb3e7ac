/*
 * Ties each external list to the combo box showing it, and reads and writes those boxes by key.
 * fillListKeys() stores the key as item data beside the display text; the other helpers go through
 * itemKey(), so they agree on what an item's key is.
 */
#include "app/WindowLists.h"

#include "profiles/ExternalLists.h"
#include "profiles/ListValues.h"

#include <QComboBox>

namespace {

// The widget showing each list, by the list's external name.
QComboBox* TForm1::*memberFor(std::optional<ListId> id)
{
    // The output format list is the one without a ListId.
    if (!id) return &TForm1::ComboOutputFormat;
    switch (*id) {
    case ListId::VideoCodec: return &TForm1::ComboVideoCodec;
    case ListId::VideoSize: return &TForm1::ComboVideoSize;
    case ListId::VideoBitrate: return &TForm1::ComboVideoBitrate;
    case ListId::VideoFramerate: return &TForm1::ComboVideoFramerate;
    case ListId::AudioCodec: return &TForm1::ComboAudioCodec;
    case ListId::AudioBitrate: return &TForm1::ComboAudioBitrate;
    case ListId::AudioChannels: return &TForm1::ComboAudioChannels;
    case ListId::SamplingRate: return &TForm1::ComboSamplingRate;
    case ListId::VideoQuality: return &TForm1::ComboBoxVideoQuality;
    case ListId::SimpleVideoSize: return &TForm1::ComboBoxVideoSize;
    case ListId::SimpleVideoFramerate: return &TForm1::ComboBoxVideoFramerate;
    case ListId::AudioQuality: return &TForm1::ComboBoxAudioQuality;
    case ListId::SimpleAudioChannels: return &TForm1::ComboBoxAudioChannels;
    case ListId::AspectRatio: return &TForm1::ComboAspectRatio;
    case ListId::LetterBox: return &TForm1::ComboLetterBox;
    case ListId::Count: break;
    }
    // Reached for ListId::Count, which names no list.
    return nullptr;
}

}  // namespace

const std::array<WindowList, kWindowListCount>& windowLists()
{
    // Built once, on the first call, in the external table's order.
    static const std::array<WindowList, kWindowListCount> lists = [] {
        std::array<WindowList, kWindowListCount> made{};
        for (int i = 0; i < kWindowListCount; ++i) {
            const profiles::ExternalList& list = profiles::externalLists()[size_t(i)];
            made[size_t(i)] = {list.id, memberFor(list.id), list.name, list.accessibleName, list.lockedByRun};
        }
        return made;
    }();
    return lists;
}

// Clearing a filled list and adding the first item both change the current index, so connected
// slots hear of it.
void fillListKeys(QComboBox* list, std::optional<ListId> id, const QStringList& keys)
{
    list->clear();
    for (const QString& key : keys)
        list->addItem(id ? profiles::displayText(*id, key) : profiles::entryDisplayText(key), key);
}

// An index out of range gives an empty key; currentKey() relies on this for -1, when nothing is
// selected.
QString itemKey(const QComboBox* list, int index)
{
    if (index < 0 || index >= list->count()) return {};
    const QVariant key = list->itemData(index);
    // an item added without a key is its own
    return key.isValid() ? key.toString() : list->itemText(index);
}

QString currentKey(const QComboBox* list)
{
    return itemKey(list, list->currentIndex());
}

// Compares keys exactly, case included, and returns the first match if a key occurs twice.
int findKey(const QComboBox* list, const QString& key)
{
    for (int index = 0; index < list->count(); ++index)
        if (itemKey(list, index) == key) return index;
    return -1;
}

QStringList listKeys(const QComboBox* list)
{
    QStringList keys;
    keys.reserve(list->count());
    for (int index = 0; index < list->count(); ++index) keys << itemKey(list, index);
    return keys;
}
