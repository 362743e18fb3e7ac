// The modern output entries (MKV, WebM, HEVC in MP4, FLAC, Opus) from the
// lists their presets fill to the options the engine is handed, as plain
// values: presets and simple view on the list model, then the job builder.
#include "convert/JobOptions.h"
#include "profiles/Catalogue.h"
#include "profiles/ListValues.h"
#include "profiles/ProfileRules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using convert::JobChoices;
using convert::JobError;

enum Level { Highest, Higher, Normal, Lower, Lowest };

const char kMKV[] = "MKV - Matroska Video (*.mkv)";
const char kWebMVP9[] = "WebM - VP9 Video (*.webm)";
const char kWebMAV1[] = "WebM - AV1 Video (*.webm)";
const char kHEVC[] = "MP4 - H.265/HEVC Video (*.mp4)";
const char kFLAC[] = "FLAC - Free Lossless Audio (*.flac)";
const char kOpus[] = "OPUS - Opus Audio (*.opus)";

const convert::ProbedSource kSource{true, 320, 240, true, {}, kNoTimeValue};

// The lists as choosing the entry leaves them (presets, then the refresh).
ListState chosen(const QString& entry, bool simpleView = false)
{
    ListState state = profiles::startingLists();
    state.simpleView = simpleView;
    state.outputEntry = entry;
    EXPECT_NE(profiles::applyOutputFormatPresets(state), nullptr) << entry.toStdString();
    profiles::refreshSimpleView(state);
    return state;
}

bool pick(ListState& state, ListId id, const QString& text)
{
    const int index = state[id].findText(text);
    state[id].select(index);
    return index >= 0;
}

TOutputOptions optionsOf(const ListState& state)
{
    const convert::JobBuild build = convert::buildJobOptions(convert::listChoicesOf(state), kSource);
    EXPECT_EQ(build.error, JobError::None) << build.reason.toStdString();
    return build.options.value_or(TOutputOptions{});
}

}  // namespace

TEST(ModernEntries, DefaultsAndPicksReachTheEngineOptions)
{
    struct Case {
        const char* entry;
        std::vector<std::pair<ListId, const char*>> picks;
        // expected options
        const char* container;
        const char* videoCodec;  // "" for no video
        const char* audioCodec;
        int videoQuality;
        int videoBitrate;
        const char* frameSize;
        const char* frameRate;
        int audioBitrate;
        int sampleRate;
        int channels;
    };
    const Case cases[] = {
        // defaults: constant quality "High", the source's size and rate, 128 Kbps at 48 kHz stereo
        {kMKV, {}, "matroska", "libx265", "libopus", Higher, 0, "320x240", "", 128000, 48000, 2},
        {kWebMVP9, {}, "webm", "libvpx-vp9", "libopus", Higher, 0, "320x240", "", 128000, 48000, 2},
        {kWebMAV1, {}, "webm", "libsvtav1", "libopus", Higher, 0, "320x240", "", 128000, 48000, 2},
        {kHEVC, {}, "mp4", "libx265", "libfaac", Higher, 0, "320x240", "", 128000, 48000, 2},
        {kFLAC, {}, "flac", "", "flac", -1, 0, "640x480", "29.97", 128000, 44100, 2},
        {kOpus, {}, "opus", "", "libopus", -1, 0, "640x480", "29.97", 128000, 48000, 2},
        // every codec the MKV entry offers, with a quality, a size and a rate picked
        {kMKV,
         {{ListId::VideoCodec, "H264"}, {ListId::AudioCodec, "aac"}, {ListId::VideoBitrate, "Quality: Highest"}},
         "matroska", "libx264", "libfaac", Highest, 0, "320x240", "", 128000, 48000, 2},
        {kMKV,
         {{ListId::VideoCodec, "VP9"}, {ListId::AudioCodec, "ac3"}, {ListId::VideoBitrate, "Quality: Lowest"},
          {ListId::VideoSize, "1280x720"}},
         "matroska", "libvpx-vp9", "ac3", Lowest, 0, "1280x720", "", 128000, 48000, 2},
        {kMKV,
         {{ListId::VideoCodec, "AV1"}, {ListId::AudioCodec, "flac"}, {ListId::VideoBitrate, "Quality: Normal"},
          {ListId::VideoFramerate, "25.0 fps"}},
         "matroska", "libsvtav1", "flac", Normal, 0, "320x240", "25.0", 128000, 48000, 2},
        // a bitrate instead of a quality: the bitrate as before, no quality
        {kMKV,
         {{ListId::VideoCodec, "MPEG4"}, {ListId::AudioCodec, "mp3"}, {ListId::VideoBitrate, "2500 Kbps"},
          {ListId::AudioBitrate, "192 Kbps"}, {ListId::AudioChannels, "Mono"}},
         "matroska", "mpeg4", "libmp3lame", -1, 2500000, "320x240", "", 192000, 48000, 1},
        {kWebMVP9, {{ListId::AudioCodec, "vorbis"}, {ListId::VideoBitrate, "Quality: Low"}}, "webm", "libvpx-vp9",
         "libvorbis", Lower, 0, "320x240", "", 128000, 48000, 2},
        {kHEVC, {{ListId::VideoBitrate, "6000 Kbps"}, {ListId::SamplingRate, "44100 Hz"}}, "mp4", "libx265",
         "libfaac", -1, 6000000, "320x240", "", 128000, 44100, 2},
        // Opus: the rates libopus takes, bitrates up to 256 Kbps
        {kOpus, {{ListId::SamplingRate, "24000 Hz"}, {ListId::AudioBitrate, "256 Kbps"}}, "opus", "", "libopus", -1,
         0, "640x480", "29.97", 256000, 24000, 2},
        {kOpus, {{ListId::SamplingRate, "8000 Hz"}, {ListId::AudioBitrate, "32 Kbps"}}, "opus", "", "libopus", -1, 0,
         "640x480", "29.97", 32000, 8000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ListState state = chosen(c.entry);
        for (const auto& [id, text] : c.picks) ASSERT_TRUE(pick(state, id, text)) << text;
        const TOutputOptions o = optionsOf(state);
        EXPECT_EQ(o.ForceFormat, c.container);
        EXPECT_EQ(o.VideoCodec, c.videoCodec);
        EXPECT_EQ(o.DisableVideo, std::string(c.videoCodec).empty());
        EXPECT_EQ(o.VideoTag, "");  // hvc1 is the engine's default for HEVC in MP4
        EXPECT_EQ(o.AudioCodec, c.audioCodec);
        EXPECT_EQ(o.VideoQuality, c.videoQuality);
        EXPECT_EQ(o.VideoBitrate, c.videoBitrate);
        if (!o.DisableVideo) {
            EXPECT_EQ(o.FrameSize, c.frameSize);
            EXPECT_EQ(o.FrameRate, c.frameRate);
        }
        EXPECT_EQ(o.AudioBitrate, c.audioBitrate);
        EXPECT_EQ(o.AudioSampleRate, c.sampleRate);
        EXPECT_EQ(o.AudioChannels, c.channels);
        EXPECT_EQ(o.TargetType, ttIgnore);
    }
}

TEST(ModernEntries, SimpleViewLevelsPickTheQualityChoices)
{
    const char* const kQualities[] = {"Quality: Highest", "Quality: High", "Quality: Normal", "Quality: Low",
                                      "Quality: Lowest"};
    for (const char* entry : {kMKV, kWebMVP9, kWebMAV1, kHEVC}) {
        SCOPED_TRACE(entry);
        ListState state = chosen(entry, true);
        // the level shown is the one the preset's default stands for
        EXPECT_EQ(state[ListId::VideoQuality].currentText(), "Higher");
        EXPECT_EQ(state[ListId::VideoBitrate].currentText(), "Quality: High");
        for (int level = Highest; level <= Lowest; ++level) {
            state[ListId::VideoQuality].select(level);
            profiles::applyQualityLevels(state);
            EXPECT_EQ(state[ListId::VideoBitrate].currentText(), kQualities[level]);
            EXPECT_EQ(optionsOf(state).VideoQuality, level);
        }
        // the audio levels re-apply the video level and leave the audio bitrate alone
        state[ListId::VideoQuality].select(Normal);
        state[ListId::AudioQuality].select(Lowest);
        profiles::applyQualityLevels(state);
        EXPECT_EQ(state[ListId::VideoBitrate].currentText(), "Quality: Normal");
        EXPECT_EQ(state[ListId::AudioBitrate].currentText(), "128 Kbps");
    }

    // Opus: the audio levels pick by text in its shorter list; Normal is its default
    ListState opus = chosen(kOpus, true);
    EXPECT_EQ(opus[ListId::AudioQuality].currentText(), "Normal");
    EXPECT_TRUE(opus[ListId::VideoQuality].items.isEmpty());
    const char* const kOpusBitrates[] = {"256 Kbps", "192 Kbps", "128 Kbps", "96 Kbps", "64 Kbps"};
    for (int level = Highest; level <= Lowest; ++level) {
        opus[ListId::AudioQuality].select(level);
        profiles::applyQualityLevels(opus);
        EXPECT_EQ(opus[ListId::AudioBitrate].currentText(), kOpusBitrates[level]) << level;
    }

    // FLAC has the WAV entry's lists and levels
    ListState flac = chosen(kFLAC, true);
    flac[ListId::AudioQuality].select(Highest);
    profiles::applyQualityLevels(flac);
    EXPECT_EQ(flac[ListId::AudioBitrate].currentText(), "320 Kbps");

    // the advanced view's lists stay as the preset made them
    ListState advanced = chosen(kMKV, false);
    advanced[ListId::VideoQuality].select(Lowest);
    profiles::applyQualityLevels(advanced);
    EXPECT_EQ(advanced[ListId::VideoBitrate].currentText(), "Quality: High");
}

TEST(ModernEntries, QualityTextsAndTheWrittenEntriesRule)
{
    TOutputOptions options;
    JobChoices choices;
    choices.outputEntry = kMKV;
    choices.audioBitrate.text = "128 Kbps";
    choices.samplingRate.text = "48000 Hz";
    for (const char* bad : {"Quality: Best", "Quality:High", "Quality: high"}) {
        choices.videoBitrate.text = bad;
        options = TOutputOptions{};
        EXPECT_FALSE(convert::ExtractProfileParameters(choices, options).isEmpty()) << bad;
        EXPECT_EQ(options.VideoQuality, -1) << bad;
    }
    EXPECT_EQ(profiles::itemValue(ListId::VideoBitrate, "Quality: Lowest").qualityLevel, 4);
    EXPECT_EQ(profiles::itemValue(ListId::VideoBitrate, "6000 Kbps").qualityLevel, -1);

    // a written entry keeps its container by extension and its "Auto" rate
    ListState mp4 = chosen("MP4 - MPEG4 Video (*.mp4)");
    const TOutputOptions written = optionsOf(mp4);
    EXPECT_EQ(written.ForceFormat, "");
    EXPECT_EQ(written.FrameRate, "29.97");
    EXPECT_EQ(written.VideoQuality, -1);
    EXPECT_EQ(written.VideoBitrate, 6000000);
}
