// What conversions keep of their source: orientation, tags, cover picture,
// the default audio track, subtitles, chapters and the HDR look. Sources are
// made with the ffmpeg program, jobs described as the window describes its
// entries, outputs judged with ffprobe.
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace {

// --- sources -----------------------------------------------------------------

const char* kTitle = "Chanson d'été";
// Some letters lie outside ASCII and take two bytes each in UTF-8, so a tag that passes through
// the wrong character set comes back different. The sources and the expected values share this
// constant.
const char* kArtist = "Björk Ørsted";

// Starts and ends with a space so that it can be appended to a command line as it is. Title and
// artist need quoting for their spaces, and the title for its apostrophe too. Album and genre are
// repeated as literals in kSongTags, so the two places have to change together.
std::string tags()
{
    return std::string(" -metadata title=") + shellQuote(kTitle) + " -metadata artist=" + shellQuote(kArtist) +
           " -metadata album=Ålbum -metadata date=2021 -metadata track=3 -metadata genre=Pop ";
}

// The extension chooses the picture codec: ffmpeg writes png for "png" and mjpeg for "jpg". These
// are the codec names the coverKept rows expect.
std::string cover(const char* ext)
{
    return cachedMedia(std::string("cover.") + ext, "-f lavfi -i testsrc=size=64x64 -frames:v 1");
}

// Input 0 is the tone and input 1 the picture. The picture is copied, not encoded again, and the
// attached_pic flag is what makes it a cover and not a video track.
std::string taggedFlac()
{
    return cachedMedia("tagged.flac", "-f lavfi -i sine=duration=1 -i " + shellQuote(cover("png")) +
                                          " -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic" + tags());
}

// The cover has to be a JPEG copied unchanged, because mp3WithBrokenCover searches this file for
// the JPEG's first bytes.
std::string taggedMp3()
{
    return cachedMedia("tagged.mp3", "-f lavfi -i sine=duration=1 -i " + shellQuote(cover("jpg")) +
                                         " -map 0 -map 1 -c:a libmp3lame -c:v copy -disposition:v attached_pic" +
                                         tags());
}

// The MP3 with its JPEG's data overwritten: the cover no longer decodes.
std::string mp3WithBrokenCover()
{
    auto path = scratchDir() / "fixture-brokencover.mp3";
    if (!std::filesystem::exists(path)) {
        std::string data = readAll(taggedMp3());
        // A JPEG starts with the marker ff d8, and the next marker starts with ff again, which
        // makes these three bytes a usable search pattern.
        size_t at = data.find("\xff\xd8\xff");
        EXPECT_NE(at, std::string::npos);
        // Starting at at + 2 leaves the opening marker in place, so the data still begins like a
        // JPEG while up to 398 bytes after it become useless. Bytes are replaced and none removed,
        // so the sizes stored in the MP3's tag still fit.
        for (size_t i = at + 2; i < at + 400 && i < data.size(); ++i) data[i] = 'Z';
        writeAll(path, data);
    }
    return path.string();
}

// Two sound tracks (300 Hz English, then 1000 Hz French flagged default), a
// French SRT, two chapters and a title.
std::string film()
{
    auto srt = scratchDir() / "film.srt";
    auto meta = scratchDir() / "film.meta";
    // Both text files are written together, and the subtitle file stands for the pair on later
    // calls.
    if (!std::filesystem::exists(srt)) {
        writeAll(srt, "1\n00:00:00,100 --> 00:00:00,900\nBonjour à tous\n\n"
                      "2\n00:00:01,000 --> 00:00:01,800\nDeuxième ligne\n");
        // With a time base of 1/1000 the positions are milliseconds: the chapters run from 0 to 1
        // s and from 1 to 2 s, covering the two-second film.
        writeAll(meta, ";FFMETADATA1\ntitle=Le Film\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Début\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Fin\n");
    }
    // Inputs are numbered in order: 0 picture, 1 the 300 Hz tone, 2 the 1000 Hz tone, 3 subtitles,
    // 4 metadata, hence the 4 in the two metadata maps. The first four also become output streams
    // 0 to 3, which the prober test at the end relies on. The default flag is cleared on the first
    // sound track and set on the second, so taking simply the first one gives the wrong pitch.
    return cachedMedia("film.mkv",
                       "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=300:duration=2 "
                       "-f lavfi -i sine=frequency=1000:duration=2 -i " + shellQuote(srt.string()) + " -i " +
                           shellQuote(meta.string()) +
                           " -map 0 -map 1 -map 2 -map 3 -map_metadata 4 -map_chapters 4 -c:v libx264 -preset "
                           "ultrafast -c:a aac -c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
                           "-metadata:s:s:0 language=fra -disposition:a:0 0 -disposition:a:1 default");
}

std::string hdrClip()
{
    // The PQ curve and BT.2020 colours are stated both to x265 and in ffmpeg's own colour options.
    // No light level is given, which is why toneMappedFrom has to work with an assumed peak.
    return cachedMedia("hdr10.mp4",
                       "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -c:v libx265 -pix_fmt yuv420p10le "
                       "-x265-params colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:log-level=error "
                       "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc");
}

// HD colours tagged, with the chroma sited top-left
std::string taggedHd()
{
    // H.264 video is normally sited left, so top-left in an output shows that the value was
    // carried over and is not a default.
    return cachedMedia("tagged-709.mp4",
                       "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 "
                       "-pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 "
                       "-chroma_sample_location topleft -c:a aac");
}

// RGB pictures, whose matrix tag says "identity"
std::string rgbClip()
{
    // FFV1 can store RGB without converting it, so the file really reaches the engine as RGB. At
    // 10 fps, 0.4 s makes four pictures.
    return cachedMedia("rgb.mkv", "-f lavfi -i testsrc=size=64x64:rate=10:duration=0.4 -c:v ffv1 -pix_fmt bgr0");
}

// --- judging -------------------------------------------------------------------

std::map<std::string, std::string> probeEntries(const std::string& file, const std::string& args)
{
    std::map<std::string, std::string> fields;
    // The nw=1 setting drops the section lines, leaving one key=value pair per line.
    std::string out = runCapture("ffprobe -v error " + args + " -of default=nw=1 " + shellQuote(file) + " 2>/dev/null");
    for (size_t pos = 0, end; pos < out.size(); pos = end + 1) {
        end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t eq = line.find('=');
        // The split is at the first '=', so a value may contain more of them. emplace keeps the
        // first value of a repeated key; when the selector matches several streams, the first one
        // answers.
        if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return fields;
}

// Returns an empty string for a missing stream as well as for a missing key. noStream depends on
// this, as it asks for codec_type, which ffprobe reports for any stream it lists.
std::string streamField(const std::string& file, const std::string& stream, const std::string& key)
{
    auto fields = probeEntries(file, "-select_streams " + stream +
                                         " -show_entries stream=codec_name,codec_type,width,height,pix_fmt,"
                                         "color_transfer,color_primaries,color_space,chroma_location:stream_tags:stream_disposition");
    return fields.count(key) ? fields[key] : "";
}

// A tag of the file, or of its sound stream where the container keeps them there.
std::string fileTag(const std::string& file, const std::string& key)
{
    // ffprobe puts "TAG:" before the names of tags. The file's own tags are asked first; Ogg, for
    // one, keeps them on the sound stream, which is the fallback.
    auto format = probeEntries(file, "-show_entries format_tags");
    if (format.count("TAG:" + key)) return format["TAG:" + key];
    return streamField(file, "a:0", "TAG:" + key);
}

// Zero crossings per second of the first sound track: twice its pitch.
double pitchHz(const std::string& file)
{
    std::string pcm = runCapture("ffmpeg -v error -i " + shellQuote(file) +
                                 " -map 0:a:0 -ac 1 -ar 8000 -f s16le - 2>/dev/null");
    size_t samples = pcm.size() / 2, crossings = 0;
    // Joins two little-endian bytes into a signed sample. Going through uint8_t first keeps a
    // negative char from spreading its sign into the upper bits: 18 fc becomes 0xfc18, which is
    // -1000.
    auto at = [&](size_t i) { return int16_t(uint16_t(uint8_t(pcm[2 * i])) | uint16_t(uint8_t(pcm[2 * i + 1]) << 8)); };
    for (size_t i = 1; i < samples; ++i)
        if ((at(i - 1) < 0) != (at(i) < 0)) ++crossings;
    // A full wave crosses zero twice, hence the halving. Two seconds at 1000 Hz give about 4000
    // crossings in 16000 samples: 4000 / 2 / 2 s = 1000. No samples give 0 and not a division by
    // zero.
    return samples ? crossings / 2.0 / (samples / 8000.0) : 0;
}

// Mean luma of the first picture on an 8-bit scale; also where the bright half lies.
double meanLuma(const std::string& file, bool topHalfOnly = false, const std::string& before = "")
{
    // The text in before is put directly in front of the next filter, so it has to end with a
    // comma.
    std::string filter = before + (topHalfOnly ? "crop=iw:ih/2:0:0,format=gray" : "format=gray");
    // The metadata filter prints its value to ffmpeg's log, which goes to standard error, so that
    // is merged into the captured text.
    std::string out = runCapture("ffmpeg -hide_banner -i " + shellQuote(file) + " -frames:v 1 -vf " + filter +
                                 ",signalstats,metadata=print:key=lavfi.signalstats.YAVG -f null - 2>&1");
    size_t at = out.find("YAVG=");
    // Skips the five characters of "YAVG="; atof then stops at the end of the number. -1 cannot be
    // a real mean and marks a failed measurement.
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 5);
}

using Check = std::function<void(const std::string& output)>;

Check field(std::string stream, std::string key, std::string value)
{
    // Captures by value, because the check is stored in the table and runs long after the
    // arguments are gone. The other check makers with arguments do the same.
    return [=](const std::string& out) { EXPECT_EQ(streamField(out, stream, key), value) << stream << " " << key; };
}
Check noStream(std::string stream)
{
    return [=](const std::string& out) { EXPECT_EQ(streamField(out, stream, "codec_type"), "") << stream; };
}
Check tag(std::string key, std::string value)
{
    return [=](const std::string& out) { EXPECT_EQ(fileTag(out, key), value) << key; };
}
Check coverKept(std::string codec)
{
    // The codec alone would also match an ordinary video track, so the attached_pic flag is
    // checked as well.
    return [=](const std::string& out) {
        EXPECT_EQ(streamField(out, "v:0", "codec_name"), codec);
        EXPECT_EQ(streamField(out, "v:0", "DISPOSITION:attached_pic"), "1") << "a cover, not a movie";
    };
}
// The titles are compared as one text in order, "Début\nFin\n" for the film. An empty list expects
// no output at all, meaning no chapters.
Check chapters(std::vector<std::string> titles)
{
    return [=](const std::string& out) {
        std::string listed = runCapture("ffprobe -v error -show_entries chapter_tags=title -of csv=p=0 " +
                                        shellQuote(out) + " 2>/dev/null");
        std::string expected;
        for (const std::string& t : titles) expected += t + "\n";
        EXPECT_EQ(listed, expected);
    };
}
Check pitch(double hz)
{
    // The 5% margin accepts 950 to 1050 for the 1000 Hz track, far away from the 300 Hz one.
    return [=](const std::string& out) { EXPECT_NEAR(pitchHz(out), hz, hz * 0.05) << "which sound track"; };
}
Check noRotation()
{
    return [](const std::string& out) {
        // grep -c prints 0 when nothing matches, so the text is compared and grep's non-zero exit
        // status in that case does not matter.
        EXPECT_EQ(runCapture("ffprobe -v error -show_streams " + shellQuote(out) + " | grep -c rotation"), "0\n");
    };
}
// Turned the way the ffmpeg program turns it: the stored left half ends at the bottom.
Check brightHalfAtBottom()
{
    return [](const std::string& out) { EXPECT_LT(meanLuma(out, true), 40) << "top half should be dark"; };
}
// The HDR look judged against two renderings of the source made here by the
// ffmpeg program, so the figures follow this machine's libraries: R is the
// tone map (linear light, Hable's curve, back to BT.709, with the peak the
// engine takes for a source that states no light level: 1000 cd/m2), U the PQ
// values shown as BT.709 as they are. A tone-mapped output lies near R; one
// that only relabels the values lies near U.
Check toneMappedFrom(std::string source)
{
    return [=](const std::string& out) {
        // npl=100 makes 1.0 stand for 100 cd/m2 in linear light, so the assumed peak of 1000 cd/m2
        // is written as peak=10. The last zscale returns to limited-range BT.709 so that the
        // result is measured like the engine's output.
        const double toneMapped =
            meanLuma(source, false,
                     "zscale=tin=smpte2084:pin=2020:min=2020_ncl:rin=limited:t=linear:npl=100,format=gbrpf32le,"
                     "zscale=p=709,tonemap=tonemap=hable:desat=0:peak=10,zscale=t=709:m=709:r=limited,"
                     "format=yuv420p,");
        const double untouched = meanLuma(source, false, "format=yuv420p,");
        const double got = meanLuma(out);
        // meanLuma gives -1 when ffmpeg printed no value, for instance if a filter is not
        // available. Stopping here keeps such a figure out of the comparison.
        ASSERT_GT(toneMapped, 0);
        ASSERT_GT(untouched, 0);
        ASSERT_GT(got, 0);
        // Being nearer to the tone-mapped figure tells the two treatments apart; the tolerance of
        // 3 below also catches a tone map with a different curve or peak.
        EXPECT_LT(std::fabs(got - toneMapped), std::fabs(got - untouched))
            << "PQ values shown as SDR: output " << got << ", tone-mapped " << toneMapped << ", untouched " << untouched;
        EXPECT_NEAR(got, toneMapped, 3.0) << "untouched " << untouched;
    };
}

// --- the table ----------------------------------------------------------------

void mp4Entry(TOutputOptions& o)
{
    // Leaves the frame size alone, so rows that test sizes set it after calling this, and other
    // rows pass the function itself as their setup.
    o.VideoCodec = "libx264"; o.AudioCodec = "libfaac"; o.AudioBitrate = 128000; o.AudioChannels = 2;
}
void audioEntry(TOutputOptions& o, const char* codec)
{
    o.DisableVideo = true; o.AudioCodec = codec; o.AudioChannels = 2;
}

struct KeepCase {
    const char* name;
    // A function and not a path, so the test body can ask for the source when the row runs.
    std::function<std::string()> source;
    const char* output;
    std::function<void(TOutputOptions&)> setup;
    std::vector<Check> checks;
};

// gtest and ctest show a case by its name, not by its bytes
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

// Stands above kCases because the rows copy it while the table is initialised. The track number is
// left out here and checked by the M4A row alone.
const std::vector<Check> kSongTags = {tag("title", kTitle), tag("artist", kArtist), tag("album", "Ålbum"),
                                      tag("genre", "Pop")};

// Takes the first list by value, so adding to it leaves the shared kSongTags unchanged.
std::vector<Check> with(std::vector<Check> a, const std::vector<Check>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The phone clip is stored as 640x360 and flagged as turned, so its upright output is 360x640, and
// a 480x320 preset becomes 320x480. At 45 degrees no swap of the sides fits, so the stored size
// stays. In the film rows a pitch of 1000 proves that the default-flagged French track was taken,
// not the first one. Containers differ in what they hold: subtitles become mov_text in MP4 and
// subrip in Matroska, and are absent from AVI.
const KeepCase kCases[] = {
    // "Original Video Size" passes the stored size; a preset passes its own.
    {"PhoneOriginalSizeComesOutUpright", [] { return phoneClip(); }, "phone.mp4",
     [](TOutputOptions& o) { mp4Entry(o); o.FrameSize = "640x360"; },
     {field("v:0", "width", "360"), field("v:0", "height", "640"), noRotation(), brightHalfAtBottom()}},
    {"PhonePresetSizeTurnsToPortrait", [] { return phoneClip(); }, "preset.mp4",
     [](TOutputOptions& o) { mp4Entry(o); o.FrameSize = "480x320"; },
     {field("v:0", "width", "320"), field("v:0", "height", "480"), noRotation()}},
    {"PhoneOddAngleKeptAsStored", [] { return phoneClip("45"); }, "odd.mp4",
     [](TOutputOptions& o) { mp4Entry(o); o.FrameSize = "640x360"; },
     {field("v:0", "width", "640"), field("v:0", "height", "360")}},
    {"FlacToMp3", taggedFlac, "song.mp3", [](TOutputOptions& o) { audioEntry(o, "libmp3lame"); },
     with(kSongTags, {coverKept("png")})},
    {"FlacToM4a", taggedFlac, "song.m4a", [](TOutputOptions& o) { audioEntry(o, "libfaac"); },
     with(kSongTags, {coverKept("png"), tag("track", "3")})},
    {"FlacToOgg", taggedFlac, "song.ogg",
     [](TOutputOptions& o) { audioEntry(o, "libvorbis"); o.ExtOptions = "astrict=experimental\r\n"; },
     with(kSongTags, {noStream("v")})},
    {"FlacToWma", taggedFlac, "song.wma", [](TOutputOptions& o) { audioEntry(o, "wmav2"); },
     with(kSongTags, {noStream("v")})},
    {"FlacToAac", taggedFlac, "song.aac", [](TOutputOptions& o) { audioEntry(o, "libfaac"); }, kSongTags},
    {"FlacToWav", taggedFlac, "song.wav", [](TOutputOptions& o) { audioEntry(o, "pcm_s16le"); }, kSongTags},
    {"Mp3JpegCoverToM4a", taggedMp3, "jpeg.m4a", [](TOutputOptions& o) { audioEntry(o, "libfaac"); },
     with(kSongTags, {coverKept("mjpeg")})},
    {"Mp3ToMp4VideoEntryKeepsTheCoverAsCover", taggedMp3, "song.mp4", mp4Entry, {coverKept("mjpeg")}},
    // Matroska holds the cover as an attached file, which reads back as the cover
    {"Mp3ToMkvAttachesTheJpegCover", taggedMp3, "song.mkv", [](TOutputOptions& o) { audioEntry(o, "libopus"); },
     {coverKept("mjpeg"), field("v:0", "TAG:mimetype", "image/jpeg"), field("v:0", "TAG:filename", "cover.jpg"),
      tag("title", kTitle)}},
    {"FlacToMkvVideoEntryAttachesThePngCover", taggedFlac, "song-video.mkv", mp4Entry,
     {coverKept("png"), field("v:0", "TAG:mimetype", "image/png"), noStream("v:1")}},
    {"BrokenCoverIsLeftOut", mp3WithBrokenCover, "broken.m4a", [](TOutputOptions& o) { audioEntry(o, "libfaac"); },
     {tag("title", kTitle), noStream("v")}},
    {"FilmToMp4", film, "film.mp4", mp4Entry,
     {pitch(1000), field("a:0", "TAG:language", "fra"), field("s:0", "codec_name", "mov_text"),
      field("s:0", "TAG:language", "fra"), chapters({"Début", "Fin"}), tag("title", "Le Film")}},
    {"FilmToMkv", film, "film.mkv", mp4Entry,
     {pitch(1000), field("a:0", "TAG:language", "fra"), field("s:0", "codec_name", "subrip"),
      field("s:0", "TAG:language", "fra"), chapters({"Début", "Fin"})}},
    {"FilmToAviDropsWhatItCannotStore", film, "film.avi",
     [](TOutputOptions& o) { o.VideoCodec = "mpeg4"; o.AudioCodec = "libmp3lame"; },
     {pitch(1000), noStream("s"), chapters({}), tag("title", "Le Film")}},
    {"FilmToMp3KeepsTheDefaultTrackOnly", film, "film.mp3", [](TOutputOptions& o) { audioEntry(o, "libmp3lame"); },
     {pitch(1000), noStream("s"), noStream("v")}},
    // made smaller, where a player would guess BT.601 for untagged values
    {"ColourTagsGoAlongThroughScaling", taggedHd, "small.mp4",
     [](TOutputOptions& o) { mp4Entry(o); o.FrameSize = "160x120"; },
     {field("v:0", "color_primaries", "bt709"), field("v:0", "color_transfer", "bt709"),
      field("v:0", "color_space", "bt709"), field("v:0", "chroma_location", "topleft")}},
    {"ColourTagsGoAlongIntoVp9", taggedHd, "tagged.webm",
     [](TOutputOptions& o) { o.VideoCodec = "libvpx-vp9"; o.AudioCodec = "libopus"; },
     {field("v:0", "color_primaries", "bt709"), field("v:0", "color_space", "bt709"),
      field("v:0", "chroma_location", "topleft")}},
    // the scaler's own matrix made the YUV: the identity tag would be false
    {"RgbSourceLendsNoMatrixToItsYuv", rgbClip, "rgb.mkv", [](TOutputOptions& o) { o.VideoCodec = "libx264"; },
     {field("v:0", "color_space", "unknown")}},
    {"Hdr10ToneMappedToBt709", hdrClip, "hdr.mp4", [](TOutputOptions& o) { mp4Entry(o); },
     {field("v:0", "color_transfer", "bt709"), field("v:0", "color_primaries", "bt709"),
      field("v:0", "pix_fmt", "yuv420p"), toneMappedFrom(hdrClip())}},
};

class TranscoderKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(TranscoderKeeps, WhatTheSourceCarries)
{
    const KeepCase& c = GetParam();
    auto folder = freshDir("keep");
    std::string output = (folder / c.output).string();
    // The source is made or looked up here, outside the output folder, so it cannot appear in the
    // listing checked at the end.
    Conversion result = convert(c.source(), output, outputOptions(c.setup));
    ASSERT_TRUE(succeeded(result)) << result.error << result.result.ExceptionMsg;
    // A failed expectation does not stop the loop, and a fatal one inside a check leaves only that
    // check, so a single run reports on the whole list.
    for (const Check& check : c.checks) check(output);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{c.output});
}

// Row names end up in the test names, so they have to be unique and limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Entries, TranscoderKeeps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return info.param.name; });

TEST(ProberAudioTrack, TheDefaultFlaggedTrackIsTheOneTheJobTakes)
{
    auto prober = clipvale::engine::createFfmpegProber();
    ASSERT_TRUE(loadFile(*prober, film()));
    // The index counts all streams of the file, not just sound: 0 is the picture, 1 the 300 Hz
    // track and 2 the 1000 Hz one.
    EXPECT_EQ(prober->firstAudioStreamIndex(), 2) << "the second, default-flagged track";
    // The same prober loads a second file, so the answer has to follow the new file and not remain
    // at 2.
    ASSERT_TRUE(loadFile(*prober, videoWithSound()));
    EXPECT_EQ(prober->firstAudioStreamIndex(), 1);
}

}  // namespace
