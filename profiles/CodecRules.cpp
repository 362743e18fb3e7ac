// AVI offers uncompressed PCM audio only beside MPEG-4 video.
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
