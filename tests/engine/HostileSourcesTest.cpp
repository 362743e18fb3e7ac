// Damaged and hostile sources: what cannot be decoded fails instead of
// ending "Done", a broken default sound track gives way to a good one, a
// damaged cover is left out, huge covers and subtitle lines stay cheap, and
// nothing the source carries outlasts its picture and sound.
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/crc.h>
}

#include <cstring>

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// The same bytes every run.
void scramble(std::string& data, size_t from, uint32_t seed)
{
    // The top byte is taken because the low bits of a generator that wraps at 2^32 repeat after
    // very few steps. Bytes before `from` stay untouched, and a `from` at or past the end changes
    // nothing.
    for (size_t i = from; i < data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = char(seed >> 24);
    }
}

// Makes a damaged copy of a good file and returns its path. The copy is kept under `name`, and
// `patch` runs only while no such file exists, so a changed patch has no effect until the old copy
// is deleted or the name changes. The patch returns void, which lets it use the ASSERT macros.
std::string patched(const std::string& name, const std::string& source, const std::function<void(std::string&)>& patch)
{
    const fs::path path = scratchDir() / ("fixture-" + name);
    if (!fs::exists(path)) {
        std::string data = readAll(source);
        patch(data);
        writeAll(path, data);
    }
    return path.string();
}

// Every audio frame of a FLAC file is noise; its header is whole.
std::string garbageFlac()
{
    const std::string good = cachedMedia("good.flac", "-f lavfi -i sine=duration=3 -c:a flac");
    return patched("garbage.flac", good, [](std::string& d) {
        // FLAC frames with a fixed block size start with the bytes FF F8. The search starts at 4
        // to step over the "fLaC" marker, and everything before the first match, the stream header
        // included, is kept, so the file still opens as FLAC.
        const size_t frames = d.find("\xff\xf8", 4);
        ASSERT_NE(frames, std::string::npos);
        scramble(d, frames, 1);
    });
}

// Picture and one MP3 track whose every packet is noise.
std::string brokenOnlyTrack()
{
    // The noise filter works on the packets after encoding, so the container and the picture track
    // are intact and only decoding the sound can fail.
    return cachedMedia("broken-only-track.mkv",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 "
        "-c:v libx264 -preset ultrafast -c:a libmp3lame -bsf:a noise=amount=1");
}

// The default-flagged MP3 track is noise; the second track (AAC) is good.
std::string brokenDefaultTrack()
{
    // Input 1 becomes a:0 (MP3, noise) and input 2 becomes a:1 (AAC, 880 Hz). The filter and the
    // default flag both name a:0, so the track a player would choose first is the one that is
    // broken.
    return cachedMedia("broken-default.mkv",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 "
        "-f lavfi -i sine=frequency=880:duration=2 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
        "-c:a:0 libmp3lame -c:a:1 aac -bsf:a:0 noise=amount=1 -disposition:a:0 default -disposition:a:1 0");
}

std::string coverPng() { return cachedMedia("cover.png", "-f lavfi -i testsrc=size=200x200:duration=1 -frames:v 1"); }

std::string mp3WithCover()
{
    // The attached_pic flag is what makes the PNG a cover; without it the file would carry an
    // ordinary video stream.
    return cachedMedia("with-cover.mp3", "-f lavfi -i sine=duration=2 -i " + shellQuote(coverPng()) +
                                             " -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic");
}

// The cover's image data is cut short inside (the PNG decodes only in part).
std::string mp3WithDamagedCover()
{
    return patched("damaged-cover.mp3", mp3WithCover(), [](std::string& d) {
        // A PNG chunk is a four-byte big-endian length, the type, then the data. The length is
        // therefore read from just before "IDAT" and the data starts four bytes after it.
        const size_t idat = d.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        // Each byte goes through uint8_t first: char may be signed, and a byte of 0x80 or more
        // would otherwise spread ones over the higher bits.
        const uint32_t length = uint32_t(uint8_t(d[idat - 4])) << 24 | uint32_t(uint8_t(d[idat - 3])) << 16 |
                                uint32_t(uint8_t(d[idat - 2])) << 8 | uint8_t(d[idat - 1]);
        // Only the second half is overwritten, and no byte is added or removed, so the sizes
        // recorded in the chunk and in the tag around it still hold. With a length of 1000, bytes
        // 500 to 999 of the data become 0x55.
        for (size_t i = idat + 4 + length / 2; i < idat + 4 + length; ++i) d[i] = 0x55;
    });
}

// Eight cover pictures whose headers claim 16000 x 16000 pixels (made
// small, then each picture header rewritten in place).
std::string mp3WithHugeCovers()
{
    std::string inputs, maps = "-map 0";
    // Input 0 is the sound, so the covers are inputs 1 to 8 and each needs its own -map.
    for (int i = 1; i <= 8; ++i) {
        inputs += " -i " + shellQuote(coverPng());
        maps += " -map " + std::to_string(i);
    }
    // The covers are stream-copied, so the PNG headers reach the MP3 as they are and the patch
    // below can find them by name.
    const std::string small = cachedMedia("eight-covers.mp3", "-f lavfi -i sine=duration=1" + inputs + " " + maps +
                                                                  " -c:a libmp3lame -b:a 32k -c:v copy -disposition:v attached_pic");
    return patched("huge-covers.mp3", small, [](std::string& d) {
        int patchedCount = 0;
        // Every search resumes after the four letters just found; starting at the same place again
        // would find the same header for ever.
        for (size_t ihdr = d.find("IHDR"); ihdr != std::string::npos; ihdr = d.find("IHDR", ihdr + 4), ++patchedCount) {
            // Width, then height, each a big-endian 32-bit number: 0x3e80 is 62 * 256 + 128 =
            // 16000.
            const uint8_t size[8] = {0, 0, 0x3e, 0x80, 0, 0, 0x3e, 0x80};
            std::memcpy(&d[ihdr + 4], size, sizeof size);
            // The PNG checksum covers the chunk type and the 13 header bytes, starts from all ones
            // and is inverted at the end. It has to be made anew, or a decoder that checks it
            // would refuse the header as corrupt and never get as far as the claimed size.
            const uint32_t crc = ~av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xffffffffu,
                                         reinterpret_cast<const uint8_t*>(&d[ihdr]), 4 + 13);
            // The checksum sits right after those 4 + 13 bytes and is stored with its highest byte
            // first.
            for (int i = 0; i < 4; ++i) d[ihdr + 17 + i] = char(crc >> (24 - 8 * i));
        }
        // Confirms that every cover was rewritten; one left at its true 200 x 200 would be an
        // ordinary good cover and change what the test measures.
        EXPECT_EQ(patchedCount, 8);
    });
}

// One subtitle line of 3 MB.
std::string hugeSubtitleLine()
{
    const fs::path srt = scratchDir() / "fixture-huge.srt";
    if (!fs::exists(srt)) {
        std::string text = "1\n00:00:00,500 --> 00:00:01,500\n";
        // 600,000 times five bytes, with no line break, gives one cue of 3,000,000 bytes.
        for (int i = 0; i < 600000; ++i) text += "word ";
        writeAll(srt, text + "\n\n");
    }
    return cachedMedia("huge-line.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                                        "-i " + shellQuote(srt.string()) +
                                        " -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -c:a aac -c:s copy");
}

// Two seconds of picture and sound, a subtitle cue at 99:59:59 and 5,000
// one-second chapters.
std::string absurdLengths()
{
    const fs::path srt = scratchDir() / "fixture-far.srt";
    const fs::path chapters = scratchDir() / "fixture-chapters.txt";
    // Checking the chapter file alone is enough because it is written last: if it exists, the
    // subtitle file was written before it. Keep that order.
    if (!fs::exists(chapters)) {
        writeAll(srt, "1\n00:00:00,500 --> 00:00:01,500\nhello\n\n2\n99:59:59,000 --> 99:59:59,900\nfar away\n\n");
        std::string meta = ";FFMETADATA1\n";
        // In units of 1/1000 s, chapter i runs from second i to second i + 1, so the list reaches
        // 5,000 s over two seconds of media.
        for (int i = 0; i < 5000; ++i)
            meta += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(i * 1000) + "\nEND=" +
                    std::to_string((i + 1) * 1000) + "\ntitle=c" + std::to_string(i) + "\n";
        writeAll(chapters, meta);
    }
    // Inputs count from 0: picture, sound, subtitles, chapters. Hence -map_chapters 3.
    return cachedMedia("absurd.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                                     "-i " + shellQuote(srt.string()) + " -i " + shellQuote(chapters.string()) +
                                     " -map 0 -map 1 -map 2 -map_chapters 3 -c:v libx264 -preset ultrafast "
                                     "-c:a aac -c:s srt");
}


// Counts what ffprobe lists, at one line an entry, by counting line ends. When nothing matches,
// the output is empty and the result is 0.
int countOf(const std::string& file, const std::string& what)
{
    const std::string out = runCapture("ffprobe -v error " + what + " -of csv=p=0 " + shellQuote(file) + " 2>/dev/null");
    int lines = 0;
    for (char c : out) lines += c == '\n';
    return lines;
}

bool hasCover(const std::string& file)
{
    // The query prints 0 or 1 for each stream, so a single 1 anywhere means that some stream is
    // flagged as a cover.
    return runCapture("ffprobe -v error -show_entries stream_disposition=attached_pic -of csv=p=0 " + shellQuote(file))
               .find('1') != std::string::npos;
}

// Two 1 s MPEG-TS recordings joined end to end, as `cat` joins them: the
// second one's clock starts again from its own beginning (shifted by
// `laterBy` seconds, a clock reset far ahead).
std::string joinedRecordings(const std::string& name, int laterBy)
{
    const std::string piece = "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                              "sine=frequency=%d:duration=1 -c:v libx264 -preset ultrafast -c:a aac -f mpegts";
    // The name of the cached piece holds the frequency but not the offset, so the caller's `name`
    // must differ for each `laterBy`; otherwise a piece made with another offset would be reused.
    auto make = [&](int hz, int offset) {
        std::string args = piece;
        args.replace(args.find("%d"), 2, std::to_string(hz));
        return cachedMedia(name + "-" + std::to_string(hz) + ".ts", args + " -output_ts_offset " + std::to_string(offset));
    };
    const fs::path joined = scratchDir() / ("fixture-" + name + ".ts");
    // MPEG-TS is a run of self-contained packets with no index or overall length, which is why
    // plain joining of the bytes gives a playable file.
    if (!fs::exists(joined)) writeAll(joined, readAll(make(440, 0)) + readAll(make(880, laterBy)));
    return joined.string();
}

// The last timestamp of a stream's packets, in seconds.
double lastPacketSeconds(const std::string& file, const char* stream)
{
    // Packets are listed in storage order, which need not be display order, so the times are
    // sorted as numbers and the largest is taken. A stream without packets gives 0.
    const std::string times = runCapture("ffprobe -v error -select_streams " + std::string(stream) +
                                         " -show_entries packet=pts_time -of csv=p=0 " + shellQuote(file) +
                                         " 2>/dev/null | sort -g | tail -1");
    return std::atof(times.c_str());
}

}  // namespace

// A recording joined from pieces, or one whose clock was reset, goes on
// where it was: nothing of the second piece is dropped as late or squeezed
// onto the end of the first.
TEST(HostileClock, JoinedRecordingsKeepOneTimelineConvertedOrCopied)
{
    struct Case {
        const char* name;
        int laterBy;  // where the second piece's clock starts
        const char* output;
        std::function<void(TOutputOptions&)> setup;
    } cases[] = {
        {"clock back to the start, converted", 0, "x.mp4", [](TOutputOptions& o) { o.VideoCodec = "libx264"; }},
        {"clock back to the start, copied", 0, "x.mkv",
         [](TOutputOptions& o) { o.VideoCodec = "copy"; o.AudioCodec = "copy"; o.CopyAllTracks = true; }},
        {"clock a minute ahead, converted", 60, "x.mp4", [](TOutputOptions& o) { o.VideoCodec = "libx264"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offset is part of the name, which keeps the two kinds of source apart; both cases
        // with offset 0 share one file.
        const std::string source = joinedRecordings("joined-" + std::to_string(c.laterBy), c.laterBy);
        const fs::path folder = freshDir("clock");
        const std::string output = (folder / c.output).string();
        const Conversion result = convert(source, output, outputOptions(c.setup));
        ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg;
        // Two pieces of 25 pictures make 50, and the last starts at 49 / 25 = 1.96 s. Pictures
        // dropped from the second piece would end the stream early, and a clock jump left in place
        // would put the end near 62 s.
        EXPECT_NEAR(lastPacketSeconds(output, "v:0"), 1.96, 0.1) << "every picture of both pieces, one after the other";
        // An AAC packet holds 1024 samples, about 0.023 s at 44.1 kHz, so the last one starts a
        // little before 2 s.
        EXPECT_NEAR(lastPacketSeconds(output, "a:0"), 1.98, 0.1) << "the sound of both pieces, one after the other";
        EXPECT_NEAR(std::atof(probe(output, "v:0")["duration"].c_str()), 2.0, 0.15);
    }
}

TEST(HostileSound, SoundOrPictureThatCannotBeDecodedFailsInsteadOfEndingDone)
{
    struct Case {
        std::string source;
        const char* output;
        TOutputOptions options;
        const char* reason;
    } cases[] = {
        {garbageFlac(), "x.flac", outputOptions([](TOutputOptions& o) { o.DisableVideo = true; }),
         "The sound could not be decoded"},
        {brokenOnlyTrack(), "x.mkv", outputOptions(), "The sound could not be decoded"},
    };
    for (const Case& c : cases) {
        const fs::path folder = freshDir("undecodable");
        const Conversion result = convert(c.source, (folder / c.output).string(), c.options);
        // The job must be taken on first: the failure under test is the one found while decoding,
        // not a refusal at the start.
        ASSERT_TRUE(result.added && result.accepted) << c.source;
        EXPECT_TRUE(result.result.Exception) << c.source;
        EXPECT_FALSE(result.result.Finished) << c.source;
        EXPECT_EQ(result.result.ExceptionMsg, c.reason) << c.source << ": " << result.result.ExceptionDetail;
        // A failed job leaves neither a finished file nor a partial one in the output folder.
        EXPECT_TRUE(folderEntries(folder).empty()) << c.source;
    }
}

TEST(HostileSound, ABrokenDefaultTrackGivesWayToTheNextWithANote)
{
    const fs::path folder = freshDir("default-track");
    const std::string output = (folder / "x.mkv").string();
    const Conversion result = convert(brokenDefaultTrack(), output, outputOptions());
    ASSERT_TRUE(succeeded(result)) << result.result.ExceptionMsg << " / " << result.result.ExceptionDetail;
    // The note counts tracks from 1, so track 2 is a:1, the AAC one.
    EXPECT_NE(result.result.Note.find("sound track 2 was used instead"), std::string::npos) << result.result.Note;
    // A conversion that merely replaced the broken sound with silence would also succeed, so the
    // loudness is measured as well.
    EXPECT_GT(meanVolumeDb(output), -60.0) << "the good track's sound";
}

TEST(HostileCover, ADamagedCoverIsLeftOutWithANoteAndAWholeOneKept)
{
    const fs::path folder = freshDir("cover");
    const auto mp3 = outputOptions([](TOutputOptions& o) { o.AudioCodec = "libmp3lame"; });
    const Conversion damaged = convert(mp3WithDamagedCover(), (folder / "damaged.mp3").string(), mp3);
    ASSERT_TRUE(succeeded(damaged)) << damaged.result.ExceptionMsg;
    EXPECT_FALSE(hasCover((folder / "damaged.mp3").string()));
    EXPECT_NE(damaged.result.Note.find("cover picture"), std::string::npos) << damaged.result.Note;

    const Conversion whole = convert(mp3WithCover(), (folder / "whole.mp3").string(), mp3);
    ASSERT_TRUE(succeeded(whole)) << whole.result.ExceptionMsg;
    EXPECT_TRUE(hasCover((folder / "whole.mp3").string()));
    // The undamaged file goes through the same options and must give no note, which ties the note
    // above to the damage rather than to covers in general.
    EXPECT_EQ(whole.result.Note, "");
}

TEST(HostileCost, HugeCoversAndAHugeSubtitleLineConvertWithANote)
{
    const fs::path folder = freshDir("cost");
    const Conversion covers = convert(mp3WithHugeCovers(), (folder / "covers.mp3").string(),
                                      outputOptions([](TOutputOptions& o) { o.AudioCodec = "libmp3lame"; }));
    ASSERT_TRUE(succeeded(covers)) << covers.result.ExceptionMsg;
    // Each header claims 256 million pixels, so none of the eight covers may reach the output, yet
    // the sound must still convert.
    EXPECT_FALSE(hasCover((folder / "covers.mp3").string()));
    EXPECT_NE(covers.result.Note.find("cover picture"), std::string::npos) << covers.result.Note;

    const std::string output = (folder / "line.mp4").string();
    const Conversion line = convert(hugeSubtitleLine(), output, outputOptions([](TOutputOptions& o) {
                                        o.VideoCodec = "libx264";
                                        o.AudioCodec = "aac";
                                    }));
    ASSERT_TRUE(succeeded(line)) << line.result.ExceptionMsg;
    EXPECT_NE(line.result.Note.find("longer than 64 KB was cut"), std::string::npos) << line.result.Note;
    // This counts subtitle streams, so 1 means that the subtitle track was not dropped along with
    // the excess text.
    EXPECT_EQ(countOf(output, "-select_streams s -show_entries stream=codec_name"), 1) << "the line is kept, cut";
}

TEST(HostileLengths, SubtitlesAndChaptersEndWithThePictureAndSound)
{
    struct Case {
        const char* output;
        const char* videoCodec;
    } cases[] = {{"x.mp4", "libx264"}, {"x.mkv", "libx264"}, {"x.webm", "libvpx-vp9"}};
    for (const Case& c : cases) {
        const fs::path folder = freshDir("lengths");
        const std::string output = (folder / c.output).string();
        const Conversion result = convert(absurdLengths(), output,
                                          outputOptions([&](TOutputOptions& o) { o.VideoCodec = c.videoCodec; }));
        ASSERT_TRUE(succeeded(result)) << c.output << ": " << result.result.ExceptionMsg;
        const double seconds = std::atof(probe(output, "v:0")["duration"].c_str());
        EXPECT_GT(seconds, 1.5) << c.output;
        // The far cue lies at 359,999 s and the chapters run to 5,000 s; if either set the length,
        // the result would be far beyond this limit.
        EXPECT_LT(seconds, 3.0) << c.output;
        // Two chapters fit into two seconds, and a third may begin if the sound or picture runs
        // slightly over.
        EXPECT_LE(countOf(output, "-show_chapters"), 3) << c.output;
        // Only what lies past the end goes: the cue at 0.5 s is within the picture, so the
        // subtitle track itself must remain.
        EXPECT_EQ(countOf(output, "-select_streams s -show_entries stream=codec_name"), 1) << c.output;
        EXPECT_NE(result.result.Note.find("Chapters past the end"), std::string::npos) << result.result.Note;
    }
}

TEST(HostileSizes, SmallAndOddPicturesConvertWithEncodersThatHaveAMinimum)
{
    const char* sizes[] = {"1x1", "2x1000", "7x3", "3x4097", "4000x2"};
    const char* encoders[] = {"libx265", "libsvtav1"};
    for (const char* size : sizes) {
        // FFV1 stores odd and tiny pictures at their exact size, so the source really has the size
        // in its name. At 10 pictures a second, 0.4 s is four pictures.
        const std::string source = cachedMedia(std::string("size-") + size + ".mkv",
                                               std::string("-f lavfi -i testsrc=size=") + size +
                                                   ":duration=0.4:rate=10 -c:v ffv1");
        for (const char* encoder : encoders) {
            const std::string label = std::string(size) + " " + encoder;
            const fs::path folder = freshDir("sizes");
            const std::string output = (folder / "x.mkv").string();
            const Conversion result =
                convert(source, output, outputOptions([&](TOutputOptions& o) { o.VideoCodec = encoder; }));
            ASSERT_TRUE(succeeded(result)) << label << ": " << result.result.ExceptionMsg;
            auto fields = probe(output, "v:0");
            const int width = std::atoi(fields["width"].c_str()), height = std::atoi(fields["height"].c_str());
            EXPECT_EQ(width % 2, 0) << label;
            EXPECT_EQ(height % 2, 0) << label;
            // The smaller side is tested, so both must reach 16: 4000x2 passes only if its height
            // was raised, and 1x1 only if both sides were.
            EXPECT_GE(std::min(width, height), 16) << label;
        }
    }
}
