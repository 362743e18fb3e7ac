// Real conversions of a small H.264 + AAC clip into every container family the
// catalogue offers, judged by ffprobe.
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// Runs one short clip with sound through a table of option sets and compares chosen stream
// properties of each output with the values its row expects. A row's setup changes the options,
// the parameterised body converts into a folder of its own, and expectFields then checks picture
// and sound separately. The folder must hold nothing but the output afterwards, so a leftover
// working file fails the row too. The tests after the table measure what a list of stream fields
// cannot show: loudness, packet lengths, and how a source without a picture is handled.
struct FormatCase {
    const char* name;
    const char* output;
    // Sets just the fields the row is about; for the others the row relies on the values
    // outputOptions starts from.
    std::function<void(TOutputOptions&)> setup;
    std::vector<std::pair<const char*, const char*>> video;  // expected ffprobe fields of v:0 (empty: no video)
    std::vector<std::pair<const char*, const char*>> audio;  // expected ffprobe fields of a:0
};

// gtest and ctest show a case by its name, not by its bytes
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// An empty expected list does not mean "check nothing": it demands that the stream be absent.
// Otherwise just the listed fields are compared, so a row can leave out properties it has no
// opinion on.
void expectFields(const std::string& file, const char* stream,
                  const std::vector<std::pair<const char*, const char*>>& expected)
{
    auto fields = probe(file, stream);
    if (expected.empty()) {
        EXPECT_EQ(fields.count("codec_name"), 0u) << stream << " stream should be absent";
        return;
    }
    // Indexing the map yields an empty string for a field ffprobe did not report, so a missing
    // stream or property fails as an ordinary mismatch.
    for (const auto& [key, value] : expected) EXPECT_EQ(fields[key], value) << stream << " " << key;
}

class TranscoderFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TranscoderFormats, ProducesTheRequestedStreams)
{
    const FormatCase& c = GetParam();
    auto folder = freshDir("formats");
    std::string output = (folder / c.output).string();
    Conversion result = convert(videoWithSound(), output, outputOptions(c.setup));
    // A fatal check, because probing an output that was never finished would only bury the real
    // error under field mismatches.
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
    expectFields(output, "v:0", c.video);
    expectFields(output, "a:0", c.audio);
    // The whole listing is compared, not just the presence of the output, so an extra file beside
    // it fails the row.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{c.output}) << "only the output may remain";
}

// The values are text because ffprobe's output is compared as text. The rate has to be written as
// ffprobe prints it, a fraction: "25/1" for 25 and "30000/1001" for 29.97. Rows that check
// something else, such as the codec tag, spell out their own list.
auto video(const char* codec, const char* width, const char* height, const char* rate)
{
    return std::vector<std::pair<const char*, const char*>>{
        {"codec_name", codec}, {"width", width}, {"height", height}, {"r_frame_rate", rate}};
}
auto audio(const char* codec, const char* sampleRate, const char* channels)
{
    return std::vector<std::pair<const char*, const char*>>{
        {"codec_name", codec}, {"sample_rate", sampleRate}, {"channels", channels}};
}
// Has to stay above kCases: objects at namespace scope in one file are initialised in the order of
// their definitions, and the audio rows copy this list while the table is being built.
const std::vector<std::pair<const char*, const char*>> kNone;

// The expected values state what the engine settles on, which is often not what the row asks for.
// With ntAuto the norm follows the frame rate: the VCD row asking for 29.97 gets 352x240, while
// the DVD row asking for no rate gets 720x576 from the 25 fps source. With ntPAL the norm wins, so
// a request for 29.97 still gives 25/1. RealVideo 1.0 gets a whole number, 30/1 for 29.97.
const FormatCase kCases[] = {
    {"ThreeGpAmrMono", "clip.3gp",
     [](TOutputOptions& o) {
         // The decimal text has to come out as the exact NTSC fraction, 30000/1001 = 29.97003, not
         // as 2997/100.
         o.VideoCodec = "mpeg4"; o.FrameSize = "176x144"; o.VideoBitrate = 128000; o.FrameRate = "29.97";
         // 12200 bit/s is the highest mode of AMR narrowband, which works at 8000 Hz in mono.
         o.AudioCodec = "libopencore_amrnb"; o.AudioBitrate = 12200; o.AudioSampleRate = 8000; o.AudioChannels = 1;
     },
     video("mpeg4", "176", "144", "30000/1001"), audio("amr_nb", "8000", "1")},
    {"ThreeGpAmrAskedForStereoIsMono8000", "stereo.3gp",
     [](TOutputOptions& o) {
         // H.263 allows only certain picture sizes, and 176x144 is one of them. No frame rate is
         // set, so 25/1 is expected from the source.
         o.VideoCodec = "h263"; o.FrameSize = "176x144";
         // The codec can take neither of these values; the row expects them to be replaced by 8000
         // Hz and one channel instead of failing the conversion.
         o.AudioCodec = "libopencore_amrnb"; o.AudioSampleRate = 44100; o.AudioChannels = 2;
     },
     video("h263", "176", "144", "25/1"), audio("amr_nb", "8000", "1")},
    {"Mp4Mpeg4Aac", "clip.mp4",
     [](TOutputOptions& o) {
         o.VideoCodec = "mpeg4"; o.VideoBitrate = 6000000; o.FrameRate = "29.97"; o.FrameSize = "320x240";
         o.AudioCodec = "libfaac"; o.AudioBitrate = 128000; o.AudioSampleRate = 44100; o.AudioChannels = 2;
         // 256 is unchanged loudness, so 255 is about 0.03 dB quieter. The row checks only that
         // the streams come out right with a volume set, not the level itself.
         o.AudioVolume = 255;
     },
     video("mpeg4", "320", "240", "30000/1001"), audio("aac", "44100", "2")},
    {"Mp4DropsTheXvidTag", "xvid.mp4",
     [](TOutputOptions& o) { o.VideoCodec = "mpeg4"; o.VideoTag = "xvid"; o.AudioCodec = "libfaac"; },
     {{"codec_name", "mpeg4"}, {"codec_tag_string", "mp4v"}}, audio("aac", "44100", "2")},
    {"AviKeepsTheXvidTag", "clip.avi",
     [](TOutputOptions& o) {
         // The same codec and tag as in the MP4 row above, but AVI can carry the tag, so here it
         // must survive, where MP4 has to show its own mp4v.
         o.VideoCodec = "mpeg4"; o.VideoTag = "xvid"; o.FrameSize = "640x480";
         o.AudioCodec = "libmp3lame"; o.AudioSampleRate = 44100;
     },
     {{"codec_name", "mpeg4"}, {"codec_tag_string", "xvid"}, {"width", "640"}, {"height", "480"}},
     audio("mp3", "44100", "2")},
    {"WmvWmv2Wmav2", "clip.wmv",
     [](TOutputOptions& o) { o.VideoCodec = "wmv2"; o.AudioCodec = "wmav2"; o.AudioSampleRate = 48000; },
     video("wmv2", "320", "240", "25/1"), audio("wmav2", "48000", "2")},
    {"AsfMsmpeg4Mp3", "clip.asf",
     [](TOutputOptions& o) { o.VideoCodec = "msmpeg4"; o.AudioCodec = "libmp3lame"; o.AudioSampleRate = 48000; },
     {{"codec_name", "msmpeg4v3"}}, audio("mp3", "48000", "2")},
    {"FlvTakesMp3At44100Only", "clip.flv",
     [](TOutputOptions& o) {
         // FLV has no 48000 Hz setting for MP3 sound, so the request is expected to end at 44100.
         // The text "15.0" has to be read as the whole rate 15/1.
         o.VideoCodec = "flv"; o.FrameRate = "15.0"; o.AudioCodec = "libmp3lame"; o.AudioSampleRate = 48000;
     },
     video("flv1", "320", "240", "15/1"), audio("mp3", "44100", "2")},
    {"SwfFlvMp3", "clip.swf",
     [](TOutputOptions& o) { o.VideoCodec = "flv"; o.AudioCodec = "libmp3lame"; o.AudioSampleRate = 22050; },
     {{"codec_name", "flv1"}}, audio("mp3", "22050", "2")},
    {"RmRv10WholeNumberRate", "clip.rm",
     [](TOutputOptions& o) { o.VideoCodec = "rv10"; o.FrameRate = "29.97"; o.AudioCodec = "ac3"; },
     video("rv10", "320", "240", "30/1"), audio("ac3", "44100", "2")},
    {"RmRv20", "rv20.rm",
     [](TOutputOptions& o) { o.VideoCodec = "rv20"; o.AudioCodec = "ac3"; o.AudioSampleRate = 48000; },
     video("rv20", "320", "240", "25/1"), audio("ac3", "48000", "2")},
    {"Mpeg1SnapsToTheNtscRate", "clip.mpg",
     [](TOutputOptions& o) { o.VideoCodec = "mpeg1video"; o.FrameRate = "29.97"; o.AudioCodec = "mp2"; },
     video("mpeg1video", "320", "240", "30000/1001"), audio("mp2", "44100", "2")},
    {"VcdNtscFromTheRequestedRate", "vcd.mpg",
     [](TOutputOptions& o) { o.TargetType = ttVCD; o.NormType = ntAuto; o.FrameRate = "29.97"; },
     video("mpeg1video", "352", "240", "30000/1001"), audio("mp2", "44100", "2")},
    {"VcdPal", "vcdpal.mpg",
     [](TOutputOptions& o) { o.TargetType = ttVCD; o.NormType = ntPAL; o.FrameRate = "25"; },
     video("mpeg1video", "352", "288", "25/1"), audio("mp2", "44100", "2")},
    {"SvcdNtsc", "svcd.mpg",
     [](TOutputOptions& o) { o.TargetType = ttSVCD; o.NormType = ntNTSC; o.FrameRate = "29.97"; },
     video("mpeg2video", "480", "480", "30000/1001"), audio("mp2", "44100", "2")},
    {"DvdNormFromTheSourceRate", "dvd.mpg",
     [](TOutputOptions& o) { o.TargetType = ttDVD; o.NormType = ntAuto; },
     video("mpeg2video", "720", "576", "25/1"), audio("ac3", "48000", "2")},
    {"DvdPalRateWinsOverAWrongRequest", "dvdpal.mpg",
     [](TOutputOptions& o) { o.TargetType = ttDVD; o.NormType = ntPAL; o.FrameRate = "29.97"; },
     video("mpeg2video", "720", "576", "25/1"), audio("ac3", "48000", "2")},
    {"AudioAac", "clip.aac",
     [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "aac"; o.AudioSampleRate = 48000; },
     kNone, audio("aac", "48000", "2")},
    {"AudioAu", "clip.au",
     [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "pcm_s16be"; o.AudioSampleRate = 48000; },
     kNone, audio("pcm_s16be", "48000", "2")},
    {"AudioM4a", "clip.m4a",
     [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "libfaac"; o.AudioChannels = 1; },
     kNone, audio("aac", "44100", "1")},
    {"AudioMp2", "clip.mp2",
     [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "mp2"; o.AudioSampleRate = 32000; },
     kNone, audio("mp2", "32000", "2")},
    {"AudioMp3At54000Becomes48000", "clip.mp3",
     [](TOutputOptions& o) {
         // 54000 is not an MP3 sample rate. The highest one MP3 has is 48000, which is also the
         // nearest to the request.
         o.DisableVideo = true; o.AudioCodec = "libmp3lame"; o.AudioSampleRate = 54000; o.AudioBitrate = 128000;
     },
     kNone, audio("mp3", "48000", "2")},
    {"AudioOggVorbisWithStrictLine", "clip.ogg",
     [](TOutputOptions& o) {
         o.DisableVideo = true; o.AudioCodec = "libvorbis"; o.AudioBitrate = 160000; o.AudioSampleRate = 48000;
         // Extra options are passed as text lines, here a single one ended by CRLF. The row
         // expects the usual Vorbis stream with the line present.
         o.ExtOptions = "astrict=experimental\r\n";
     },
     kNone, audio("vorbis", "48000", "2")},
    {"AudioRaAc3", "clip.ra",
     [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "ac3"; o.AudioSampleRate = 48000; },
     kNone, audio("ac3", "48000", "2")},
    {"AudioWav", "clip.wav",
     [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "pcm_s16le"; o.AudioSampleRate = 8000; },
     kNone, audio("pcm_s16le", "8000", "2")},
    {"AudioWma", "clip.wma",
     [](TOutputOptions& o) { o.DisableVideo = true; o.AudioCodec = "wmav2"; o.AudioBitrate = 128000; },
     kNone, audio("wmav2", "44100", "2")},
};

// The row's name becomes the last part of the test name, so it must be unique in the table and
// hold only letters, digits and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(TranscoderContainers, TranscoderFormats, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(TranscoderAudio, VolumeZeroSilencesAnd600IsLouderThan256)
{
    auto folder = freshDir("volume");
    std::map<int, double> loudness;
    for (int volume : {0, 256, 600}) {
        std::string output = (folder / ("v" + std::to_string(volume) + ".wav")).string();
        Conversion result = convert(videoWithSound(), output, outputOptions([&](TOutputOptions& o) {
                                        o.DisableVideo = true;
                                        // Uncompressed samples keep an encoder's own losses out of
                                        // the level comparison.
                                        o.AudioCodec = "pcm_s16le";
                                        o.AudioVolume = volume;
                                    }));
        ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg;
        loudness[volume] = meanVolumeDb(output);
    }
    // One step of a 16-bit sample lies about 90.3 dB below full scale (20 * log10(32768)), so this
    // bound leaves practically nothing but silence.
    EXPECT_LE(loudness[0], -90.0);
    // Makes sure the reference holds real sound; without it the difference below would compare two
    // near-silent files.
    EXPECT_GT(loudness[256], -60.0);
    // 600/256 is +7.4 dB
    EXPECT_NEAR(loudness[600] - loudness[256], 7.4, 1.0);
}

TEST(TranscoderAudio, EveryFrameButTheLastHoldsTheEncoderFrameSize)
{
    auto folder = freshDir("framesize");
    std::string output = (folder / "clip.mp2").string();
    // 44100 -> 32000 resampling yields odd-sized chunks that must be regrouped to 1152 samples.
    Conversion result = convert(videoWithSound(), output, outputOptions([](TOutputOptions& o) {
                                    o.DisableVideo = true;
                                    o.AudioCodec = "mp2";
                                    o.AudioSampleRate = 32000;
                                }));
    ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg;
    // With csv=p=0 ffprobe prints the bare value, one packet per line. 1152 samples at 32000 Hz
    // last 36 ms, so equal durations mean equally filled frames.
    std::string durations = runCapture("ffprobe -v error -select_streams a:0 -show_entries packet=duration "
                                       "-of csv=p=0 " + shellQuote(output));
    std::vector<std::string> lines;
    // Splits at newlines by hand. When the last line has no newline, end is set to the text's
    // size, so that line is still taken and the next pos ends the loop.
    for (size_t pos = 0, end; pos < durations.size(); pos = end + 1) {
        end = durations.find('\n', pos);
        if (end == std::string::npos) end = durations.size();
        if (end > pos) lines.push_back(durations.substr(pos, end - pos));
    }
    // The loop below would pass without comparing anything on an empty or one-line list. Two
    // seconds of sound would give about 55 packets of 36 ms.
    ASSERT_GT(lines.size(), 10u);
    // The last packet is exempt, since the sound rarely ends on a frame boundary. Writing i + 1 <
    // size() also avoids the unsigned wrap that size() - 1 has on an empty list.
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], lines[0]) << "packet " << i;
}

TEST(TranscoderVideo, AspectRatioAndTheSourceFrameRate)
{
    auto folder = freshDir("aspect");
    std::string output = (folder / "wide.mp4").string();
    Conversion result = convert(videoWithSound(), output, outputOptions([](TOutputOptions& o) {
                                    o.VideoCodec = "libx264";
                                    o.FrameSize = "480x320";
                                    // 480x320 with square pixels is 3:2, so 16:9 can only come
                                    // from the pixel shape: 32:27, as 480 * 32 / (320 * 27) =
                                    // 16/9. The stored size need not change for that.
                                    o.FrameAspectRatio = "16:9";
                                    o.AudioCodec = "libfaac";
                                }));
    ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg;
    auto v = probe(output, "v:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["display_aspect_ratio"], "16:9");
    EXPECT_EQ(v["r_frame_rate"], "25/1") << "no rate asked: the source's";
    // 50 frames are two seconds at 25 fps. libx264 holds pictures back while encoding, so an
    // encoder that is not drained at the end would show up here as a lower count.
    EXPECT_EQ(v["nb_frames"], "50") << "every source frame, the last included";
}

TEST(TranscoderVideo, AudioOnlySourceToAVideoContainerKeepsTheSound)
{
    auto folder = freshDir("audiosource");
    std::string output = (folder / "sound.mp4").string();
    Conversion result = convert(audioOnly(), output, outputOptions([](TOutputOptions& o) {
                                    o.VideoCodec = "mpeg4";
                                    o.AudioCodec = "libfaac";
                                }));
    ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg;
    EXPECT_EQ(probe(output, "a:0")["codec_name"], "aac");
    // The options still name a video codec, so this shows that the missing picture is left out and
    // does not fail the job.
    EXPECT_EQ(probe(output, "v:0").count("codec_name"), 0u);

    // a container that holds pictures only says why it cannot take the sound
    const std::string pictures = (folder / "sound.y4m").string();
    result = convert(audioOnly(), pictures, outputOptions([](TOutputOptions& o) { o.AudioCodec = "libfaac"; }));
    EXPECT_TRUE(result.result.Exception);
    EXPECT_EQ(result.result.ExceptionMsg, "The file has no picture, and this format needs one");
    // The listing still holds the first output and nothing of the second, so a refused conversion
    // must not leave a file behind.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"sound.mp4"});
}

}  // namespace
