#include "app/WindowLists.h"

#include "profiles/ListValues.h"

#include <QComboBox>

const std::array<WindowList, kWindowListCount>& windowLists()
{
    // The simple view stays usable while a file converts; the general group
    // goes with the advanced view.
    static const std::array<WindowList, kWindowListCount> lists = {{
        {std::nullopt, &TForm1::ComboOutputFormat, "ComboOutputFormat", "Set Output Format", true},
        {ListId::VideoCodec, &TForm1::ComboVideoCodec, "ComboVideoCodec", "Video Codec", true},
        {ListId::VideoSize, &TForm1::ComboVideoSize, "ComboVideoSize", "Video Size", true},
        {ListId::VideoBitrate, &TForm1::ComboVideoBitrate, "ComboVideoBitrate", "Video Bitrate", true},
        {ListId::VideoFramerate, &TForm1::ComboVideoFramerate, "ComboVideoFramerate", "Video Framerate", true},
        {ListId::AudioCodec, &TForm1::ComboAudioCodec, "ComboAudioCodec", "Audio Codec", true},
        {ListId::AudioBitrate, &TForm1::ComboAudioBitrate, "ComboAudioBitrate", "Audio Bitrate", true},
        {ListId::AudioChannels, &TForm1::ComboAudioChannels, "ComboAudioChannels", "Audio Channels", true},
        {ListId::SamplingRate, &TForm1::ComboSamplingRate, "ComboSamplingRate", "Sampling Rate", true},
        {ListId::AspectRatio, &TForm1::ComboAspectRatio, "ComboAspectRatio", "Aspect Ratio", true},
        {ListId::LetterBox, &TForm1::ComboLetterBox, "ComboLetterBox", "Letterbox", true},
        {ListId::VideoQuality, &TForm1::ComboBoxVideoQuality, "ComboBoxVideoQuality", "Video Quality", false},
        {ListId::AudioQuality, &TForm1::ComboBoxAudioQuality, "ComboBoxAudioQuality", "Audio Quality", false},
        {ListId::SimpleVideoSize, &TForm1::ComboBoxVideoSize, "ComboBoxVideoSize", "Video Size", false},
        {ListId::SimpleVideoFramerate, &TForm1::ComboBoxVideoFramerate, "ComboBoxVideoFramerate", "Video Framerate",
         false},
        {ListId::SimpleAudioChannels, &TForm1::ComboBoxAudioChannels, "ComboBoxAudioChannels", "Audio Channels",
         false},
    }};
    return lists;
}

void fillListKeys(QComboBox* list, std::optional<ListId> id, const QStringList& keys)
{
    list->clear();
    for (const QString& key : keys)
        list->addItem(id ? profiles::displayText(*id, key) : profiles::entryDisplayText(key), key);
}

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
