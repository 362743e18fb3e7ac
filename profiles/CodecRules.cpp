// AVI offers uncompressed PCM audio only beside MPEG-4 video; a copied
// stream takes none of the settings that shape an encoded one.
#include "profiles/ProfileRules.h"

namespace profiles {

namespace {
// Video codecs (by a word in their shown name) that AVI pairs with compressed audio only.
constexpr const char* kCompressedAudioOnly[] = {"UNCOMPRESSED", "XVID", "DIVX", "H264"};
}  // namespace

void videoCodecChanged(ListState& state)
{
    if (!state.outputEntry.contains(QLatin1String("AVI"))) return;

    const QString videoCodec = state[ListId::VideoCodec].currentText();
    bool compressedOnly = false;
    for (const char* codec : kCompressedAudioOnly)
        compressedOnly = compressedOnly || videoCodec.contains(QLatin1String(codec));

    ListModel& audioCodec = state[ListId::AudioCodec];
    if (compressedOnly)
        audioCodec.fill({"mp3", "mp2", "ac3"});
    else
        audioCodec.fill({"pcm_s16le", "mp3", "mp2", "ac3"});
    audioCodec.select(0);
}

}  // namespace profiles

namespace profiles {

CopyLocks copyLocks(const ListState& state)
{
    CopyLocks locks;
    if (state[ListId::VideoCodec].currentText() == QLatin1String(kCopyChoice))
        locks.lists.insert(locks.lists.end(),
                           {ListId::VideoSize, ListId::VideoBitrate, ListId::VideoFramerate, ListId::VideoQuality,
                            ListId::SimpleVideoSize, ListId::SimpleVideoFramerate, ListId::AspectRatio,
                            ListId::LetterBox});
    if (state[ListId::AudioCodec].currentText() == QLatin1String(kCopyChoice)) {
        locks.lists.insert(locks.lists.end(), {ListId::AudioBitrate, ListId::AudioChannels, ListId::SamplingRate,
                                               ListId::AudioQuality, ListId::SimpleAudioChannels});
        locks.volume = true;
    }
    return locks;
}

}  // namespace profiles
