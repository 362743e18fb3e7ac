// The lists the window starts with: what a newly made window shows until its
// first show applies the restored output entry and view.
#include "profiles/ProfileRules.h"

namespace profiles {

ListState startingLists()
{
    ListState state;
    auto fill = [&state](ListId id, const QStringList& items, int selected) {
        state[id].fill(items);
        state[id].select(selected);
    };
    fill(ListId::VideoCodec, {"MPEG4", "XVid", "H264"}, 0);
    fill(ListId::VideoSize,
         {"Original Video Size", "128 x 96   (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)",
          "192 x 144", "208 x 176", "220 x 176", "240 x 180", "320 x 200", "320 x 240 (VGA)", "352 x 240",
          "352 x 288 (CIF)", "480 x 272", "480 x 360", "480 x 480", "480 x 576", "624 x 352", "640 x 352",
          "640 x 480", "704 x 576 (CIF)", "720 x 480", "720 x 576"},
         0);
    fill(ListId::VideoBitrate,
         {"128 Kbps", "192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps",
          "1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"},
         5);
    fill(ListId::VideoFramerate,
         {" Auto", "10.0 fps", "14.985 fps", "15.0 fps", "23.976 fps", "25.0 fps", "29.97 fps", "30.0 fps"}, 0);
    fill(ListId::AudioCodec, {"MP3"}, 0);
    fill(ListId::AudioBitrate,
         {"32 Kbps", "48 Kbps", "56 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps",
          "192 Kbps"},
         7);
    fill(ListId::AudioChannels, {"Stereo", "Mono"}, 0);
    fill(ListId::SamplingRate, {"11025 Hz", "12000 Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz"},
         5);
    fill(ListId::AspectRatio, {"Original", "4:3 (Standard", "16:9 (Wide Screen)"}, 0);
    fill(ListId::LetterBox, {"None", "LetterBox"}, 0);
    // the simple view's copied lists stay empty until an entry is applied
    fillQualityLists(state);
    return state;
}

}  // namespace profiles
