/*
 * Ties each settings list's id to the fixed name and the accessible label it carries outside the
 * code. One constant table serves both directions: a name leads to its row, an id leads back to
 * its name. Both lookups walk the table from the top and stop at the first match, so a name or an
 * id must stand in one row only.
 */
#include "profiles/ExternalLists.h"

namespace profiles {

// A row too many does not compile, but a row too few does and leaves a last element with a null
// name.
const std::array<ExternalList, kExternalListCount>& externalLists()
{
    // The simple view stays usable while a file converts; the general group
    // goes with the advanced view.
    static const std::array<ExternalList, kExternalListCount> lists = {{
        {std::nullopt, "ComboOutputFormat", "Set Output Format", true},
        {ListId::VideoCodec, "ComboVideoCodec", "Video Codec", true},
        {ListId::VideoSize, "ComboVideoSize", "Video Size", true},
        {ListId::VideoBitrate, "ComboVideoBitrate", "Video Bitrate", true},
        {ListId::VideoFramerate, "ComboVideoFramerate", "Video Framerate", true},
        {ListId::AudioCodec, "ComboAudioCodec", "Audio Codec", true},
        {ListId::AudioBitrate, "ComboAudioBitrate", "Audio Bitrate", true},
        {ListId::AudioChannels, "ComboAudioChannels", "Audio Channels", true},
        {ListId::SamplingRate, "ComboSamplingRate", "Sampling Rate", true},
        {ListId::AspectRatio, "ComboAspectRatio", "Aspect Ratio", true},
        {ListId::LetterBox, "ComboLetterBox", "Letterbox", true},
        {ListId::VideoQuality, "ComboBoxVideoQuality", "Video Quality", false},
        {ListId::AudioQuality, "ComboBoxAudioQuality", "Audio Quality", false},
        {ListId::SimpleVideoSize, "ComboBoxVideoSize", "Video Size", false},
        {ListId::SimpleVideoFramerate, "ComboBoxVideoFramerate", "Video Framerate", false},
        {ListId::SimpleAudioChannels, "ComboBoxAudioChannels", "Audio Channels", false},
    }};
    return lists;
}

const ExternalList* externalListNamed(const QString& name)
{
    // The match is exact, case included. The accessible label cannot serve as a key, since "Video
    // Size" and "Video Framerate" each stand in two rows.
    for (const ExternalList& list : externalLists())
        if (name == QLatin1String(list.name)) return &list;
    return nullptr;
}

QString externalName(ListId id)
{
    // The output entry row has no id and so equals no ListId; ListId::Count finds nothing either
    // and gives an empty string.
    for (const ExternalList& list : externalLists())
        if (list.id == id) return QLatin1String(list.name);
    return {};
}

}  // namespace profiles
