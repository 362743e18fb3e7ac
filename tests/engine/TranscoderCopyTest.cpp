// Stream copy: real conversions of small generated sources with "copy"
// codecs, judged with ffprobe and the packet hashes of the ffmpeg program's
// framemd5 (a copied stream's packets must be the source's, byte for byte).
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace enginetest;

namespace {

// The hash column of every packet of the selected streams.
std::string packetHashes(const std::string& file, const std::string& streams)
{
    // framemd5 writes one comma-separated line per packet with the hash in the sixth column. Only
    // that column is kept, because the timestamps in the others may change with the container
    // while the bytes may not. Header lines start with # and are dropped. A failed command yields
    // an empty string, not an error.
    return runCapture("ffmpeg -v error -i " + shellQuote(file) + " -map 0:" + streams +
                      " -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $6}'");
}

// One line per stream: codec, type, tag, default flag.
std::string streamsOf(const std::string& file)
{
    // With p=0 and nk=1 a line holds bare values joined by "|". ffprobe prints them in its own
    // order, not the requested one, so the codec name comes before the type, as in
    // "h264|video|avc1|1".
    return runCapture("ffprobe -v error -show_entries stream=codec_type,codec_name,codec_tag_string:"
                      "stream_disposition=default -of compact=p=0:nk=1 " +
                      shellQuote(file) + " 2>/dev/null");
}

std::string probeText(const std::string& file, const std::string& entries)
{
    // The output is plain key=value lines without section marks; an entry the file lacks gives no
    // line, so an empty result can prove absence.
    return runCapture("ffprobe -v error -show_entries " + entries + " -of default=nw=1 " + shellQuote(file) +
                      " 2>/dev/null");
}

// The second picture stream's cover mark and, in Matroska, its file type.
std::string coverFields(const std::string& file)
{
    return runCapture("ffprobe -v error -select_streams v:1 -show_entries "
                      "stream_disposition=attached_pic:stream_tags=mimetype -of default=nw=1 " +
                      shellQuote(file) + " 2>/dev/null");
}

double number(const std::string& text, const std::string& key)
{
    // The first match of the key counts, and atof stops at the line's end. A missing key gives
    // NAN, which fails each comparison made with it, so a failed probe cannot pass for a start
    // time of 0.
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size() + 1);
}

// --- sources ---------------------------------------------------------------

const std::string kPicture = "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 ";
// The trailing space matters: the source strings are joined directly with each other and with the
// options that follow.
const std::string kSound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";

std::string h264AacMkv()
{
    // B-frames: Matroska leaves the first pictures' decoding times open
    return cachedMedia("copy-h264-aac.mkv", kPicture + kSound + "-c:v libx264 -preset ultrafast -bf 2 -c:a aac");
}
std::string h264Ac3Ts()
{
    return cachedMedia("copy-h264-ac3.ts", kPicture + kSound + "-c:v libx264 -preset ultrafast -c:a ac3");
}
std::string h264FlacMkv()
{
    return cachedMedia("copy-h264-flac.mkv", kPicture + kSound + "-c:v libx264 -preset ultrafast -c:a flac");
}
std::string hevcMkv()
{
    // The picture lasts 1 s and the sound 2 s, so -shortest ends the file with the picture. x265
    // has a log of its own, which its log-level parameter turns off.
    return cachedMedia("copy-hevc.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 " + kSound +
                                            "-c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac "
                                            "-shortest");
}
std::string windowsMedia()
{
    // noise, so that the sound's bitrate shows the encoder's setting
    return cachedMedia("copy-wmv.wmv", kPicture + "-f lavfi -i anoisesrc=sample_rate=48000:duration=2 -c:v wmv2 -c:a wmav2");
}
std::string phoneClip()
{
    // Made in two steps: the clip is first encoded as plain 320x240, then copied with the rotation
    // added. The stored size therefore stays 320x240 although it shows as 240x320.
    const std::string plain = cachedMedia("copy-phone-stored.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 " +
                                                                       kSound + "-c:v libx264 -preset ultrafast -c:a aac -shortest");
    // The rotation survives only a stream copy in this ffmpeg.
    return cachedMedia("copy-phone-90.mp4", "-i " + shellQuote(plain) + " -c copy -metadata:s:v:0 rotate=90");
}
// Two sound tracks (the second flagged default), text subtitles, two chapters.
// Matroska keeps a cover as an attached JPEG file
std::string coveredMkv()
{
    // The JPEG has to exist before the Matroska file is made, since -attach takes a file name
    // rather than a stream.
    const std::string cover = cachedMedia("copy-cover.jpg", "-f lavfi -i testsrc=size=64x64 -frames:v 1");
    return cachedMedia("copy-covered.mkv", kPicture + kSound + "-c:v libx264 -preset ultrafast -c:a aac -attach " +
                                               shellQuote(cover) +
                                               " -metadata:s:t:0 mimetype=image/jpeg -metadata:s:t:0 filename=cover.jpg");
}
// A Matroska file with a font attached, as subtitled films carry them
std::string fontMkv()
{
    const auto dir = scratchDir();
    static const char kBytes[] = "\0\1\0\0 not really a font";  // NULs inside: bytes, not text
    // The length is passed explicitly because a string built from the pointer alone would end at
    // the first NUL and be empty. sizeof counts 23 bytes with the terminator, so 22 are written.
    writeAll(dir / "copy-font.ttf", std::string(kBytes, sizeof kBytes - 1));
    return cachedMedia("copy-font.mkv", kPicture + kSound + "-c:v libx264 -preset ultrafast -c:a aac -attach " +
                                            shellQuote((dir / "copy-font.ttf").string()) +
                                            " -metadata:s:t:0 mimetype=application/x-truetype-font");
}
// The bytes of the first attached file.
std::string attachedBytes(const std::string& file)
{
    // The dump lands beside the examined file, which for an output is the folder whose entries are
    // checked afterwards. It must be removed again before that check.
    const auto path = std::filesystem::path(file).parent_path() / "attachment.bin";
    // -dump_attachment is an input option and so stands before -i. No output file is named, which
    // ffmpeg complains about after opening the input; that message is discarded and the dumped
    // file is what counts.
    runCapture("ffmpeg -v error -y -dump_attachment:t:0 " + shellQuote(path.string()) + " -i " + shellQuote(file) +
               " 2>/dev/null");
    std::string bytes = readAll(path);
    std::filesystem::remove(path);
    return bytes;
}
std::string richMkv()
{
    const auto dir = scratchDir();
    writeAll(dir / "copy-subs.srt", "1\n00:00:00,500 --> 00:00:01,500\nhello\n\n");
    // With a time base of 1/1000 the START and END values are milliseconds, so the two chapters
    // split the 2 s source at 1 s.
    writeAll(dir / "copy-chapters.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
    // Inputs count from 0 in the order given: picture, two sounds, subtitles, chapter file. Inputs
    // 0 to 3 are mapped as streams and input 4 only supplies chapters, so adding an input means
    // renumbering. The first sound's default flag is cleared to show that flags are carried over
    // and not simply given to the first track.
    return cachedMedia("copy-rich.mkv",
                       kPicture + kSound + "-f lavfi -i sine=frequency=600:sample_rate=48000:duration=2 -i " +
                           shellQuote((dir / "copy-subs.srt").string()) + " -i " +
                           shellQuote((dir / "copy-chapters.txt").string()) +
                           " -map 0 -map 1 -map 2 -map 3 -map_chapters 4 -c:v libx264 -preset ultrafast -c:a aac "
                           "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
                           "-disposition:a:0 0 -disposition:a:1 default");
}
// Streams that start 10 s in, the sound 40 ms before the picture.
std::string lateStart()
{
    // -itsoffset applies to the input after it, so it must stand between the two sources to move
    // only the sound. The output offset then moves both: the picture is put at 10.00 s and the
    // sound at 9.96 s.
    return cachedMedia("copy-late.mkv", kPicture + "-itsoffset -0.04 " + kSound +
                                            "-c:v libx264 -preset ultrafast -c:a aac -output_ts_offset 10");
}

TOutputOptions copyOptions(const char* video, const char* audio, const char* container, bool allTracks)
{
    return outputOptions([&](TOutputOptions& o) {
        o.VideoCodec = video;
        o.AudioCodec = audio;
        o.ForceFormat = container;
        o.CopyAllTracks = allTracks;
    });
}

struct CopyCase {
    const char* name;
    // A function rather than a path, so that a source is requested only when the loop reaches its
    // case.
    std::function<std::string()> source;
    const char* output;  // file name; the extension says the container with the forced one
    TOutputOptions options;
    // What ffprobe lists, one line per stream (codec|type|tag|default).
    std::string streams;
    const char* identical;  // streams whose packets must equal the source's ("v", "a:0", ...); null: none
    const char* note;       // a part of the note; "" for no note at all
    // Further checks for one case, run after the common ones; nullptr makes an empty function,
    // which the loop skips.
    std::function<void(const std::string& source, const std::string& output)> extra;
};

void expectFastStart(const std::string& output)
{
    const std::string data = readAll(output);
    const size_t moov = data.find("moov"), mdat = data.find("mdat");
    // A failed ASSERT leaves only this helper; the calling case goes on with its remaining checks.
    ASSERT_NE(moov, std::string::npos);
    EXPECT_LT(moov, mdat) << "the index is at the front";
}

TEST(StreamCopy, TableOfRealCopies)
{
    // In the expected stream lines [0][0][0][0] is how ffprobe prints an empty codec tag, which is
    // usual for Matroska, while MP4 streams mostly show a real one such as avc1.
    const CopyCase cases[] = {
        {"H.264+AAC MKV into MP4", h264AacMkv, "out.mp4", copyOptions("copy", "copy", "mp4", true),
         "h264|video|avc1|1\naac|audio|mp4a|1\n", "v", "",
         [](const std::string& source, const std::string& output) {
             // The identical column holds a single stream selector, here the picture, so the sound
             // is compared separately.
             EXPECT_EQ(packetHashes(source, "a"), packetHashes(output, "a"));
             expectFastStart(output);
         }},
        {"MPEG-TS with H.264+AC-3 into MKV", h264Ac3Ts, "out.mkv", copyOptions("copy", "copy", "matroska", true),
         "h264|video|[0][0][0][0]|1\nac3|audio|[0][0][0][0]|1\n", nullptr, "", nullptr},
        {"turned phone clip into MP4 keeps the display matrix", phoneClip, "out.mp4",
         copyOptions("copy", "copy", "mp4", true), "h264|video|avc1|1|\naac|audio|mp4a|1\n", "v", "",
         [](const std::string&, const std::string& output) {
             EXPECT_NE(probeText(output, "stream_side_data=rotation").find("rotation=90"), std::string::npos);
             // The width is still the stored 320: the turn lives in the matrix and the pictures
             // themselves are untouched.
             EXPECT_EQ(probe(output, "v:0")["width"], "320");
         }},
        {"turned phone clip into MKV is encoded upright", phoneClip, "out.mkv",
         copyOptions("copy", "copy", "matroska", true), "h264|video|[0][0][0][0]|1\naac|audio|[0][0][0][0]|1\n",
         nullptr, "The video was re-encoded upright: MKV does not store the picture's rotation",
         [](const std::string&, const std::string& output) {
             EXPECT_EQ(probe(output, "v:0")["width"], "240");
             EXPECT_EQ(probe(output, "v:0")["height"], "320");
             // Once the pixels are turned no rotation may remain, or a player would turn the
             // picture a second time.
             EXPECT_EQ(probeText(output, "stream_side_data=rotation"), "");
         }},
        {"two sound tracks, subtitles and chapters into MP4", richMkv, "out.mp4",
         copyOptions("copy", "copy", "mp4", true),
         // the MP4 muxer stores the chapters as a text track of its own
         "h264|video|avc1|1\naac|audio|mp4a|0\naac|audio|mp4a|1\nmov_text|subtitle|tx3g|1\n"
         "bin_data|data|text|0\n",
         "a:1", "",
         [](const std::string& source, const std::string& output) {
             EXPECT_EQ(packetHashes(source, "a:0"), packetHashes(output, "a:0"));
             EXPECT_EQ(runCapture("ffprobe -v error -select_streams a -show_entries stream_tags=language -of csv=p=0 " +
                                  shellQuote(output)),
                       "eng\nfra\n");
             const std::string chapters = probeText(output, "chapter_tags=title");
             EXPECT_EQ(chapters, "TAG:title=One\nTAG:title=Two\n");
         }},
        {"a Matroska cover into MKV stays an attached cover", coveredMkv, "out.mkv",
         copyOptions("copy", "copy", "matroska", true),
         "h264|video|[0][0][0][0]|1\naac|audio|[0][0][0][0]|1\nmjpeg|video|[0][0][0][0]|0\n", "v:0", "",
         [](const std::string&, const std::string& output) {
             EXPECT_EQ(coverFields(output), "DISPOSITION:attached_pic=1\nTAG:mimetype=image/jpeg\n");
         }},
        {"a Matroska cover into MP4 becomes its cover", coveredMkv, "out.mp4",
         copyOptions("copy", "copy", "mp4", true), "h264|video|avc1|1\naac|audio|mp4a|1\nmjpeg|video|[0][0][0][0]|0\n",
         "v:0", "",
         [](const std::string&, const std::string& output) {
             EXPECT_EQ(coverFields(output), "DISPOSITION:attached_pic=1\n");
         }},
        {"an attached font into MKV goes along", fontMkv, "out.mkv", copyOptions("copy", "copy", "matroska", true),
         "h264|video|[0][0][0][0]|1\naac|audio|[0][0][0][0]|1\nttf|attachment|[0][0][0][0]|0\n", "v", "",
         [](const std::string& source, const std::string& output) {
             EXPECT_EQ(attachedBytes(output), attachedBytes(source));
             // Two failed dumps would both be empty and compare equal, so the size is pinned to
             // the 22 bytes written by fontMkv.
             EXPECT_EQ(attachedBytes(output).size(), 22u);
         }},
        {"Windows Media into MP4 is encoded", windowsMedia, "out.mp4", copyOptions("copy", "copy", "mp4", true),
         "h264|video|avc1|1\naac|audio|mp4a|1\n", nullptr,
         "The video was re-encoded: WMV2 cannot be stored in MP4\nThe sound was re-encoded: WMAV2 cannot be stored in MP4",
         [](const std::string&, const std::string& output) {
             EXPECT_NEAR(number(runCapture("ffprobe -v error -select_streams a -show_entries stream=bit_rate "
                                           "-of default=nw=1 " + shellQuote(output)),
                                "bit_rate"),
                         192000, 20000)
                 << "the sound at 192 kbit/s";
         }},
        // Matroska's own query says no to WMV2; its muxer stores it
        {"Windows Media into MKV is copied", windowsMedia, "out.mkv", copyOptions("copy", "copy", "matroska", true),
         "wmv2|video|WMV2|1\nwmav2|audio|a[1][0][0]|1\n", "v", "", nullptr},
        // mp4's query says yes to FLAC; its muxer calls it experimental
        {"FLAC sound into MP4 is encoded", h264FlacMkv, "out.mp4", copyOptions("copy", "copy", "mp4", true),
         "h264|video|avc1|1\naac|audio|mp4a|1\n", "v", "The sound was re-encoded: FLAC cannot be stored in MP4",
         nullptr},
        {"HEVC into MP4 is tagged hvc1", hevcMkv, "out.mp4", copyOptions("copy", "copy", "mp4", true),
         "hevc|video|hvc1|1\naac|audio|mp4a|1\n", "v", "", nullptr},
        {"AC-3 sound made AAC beside a copied picture", h264Ac3Ts, "out.mkv",
         copyOptions("copy", "aac", "matroska", false), "h264|video|[0][0][0][0]|1\naac|audio|[0][0][0][0]|1\n",
         nullptr, "", nullptr},
        {"a source starting at 10 s", lateStart, "out.mp4", copyOptions("copy", "copy", "mp4", true),
         "h264|video|avc1|1\naac|audio|mp4a|1\n", "v", "",
         [](const std::string& source, const std::string& output) {
             auto start = [](const std::string& file, const char* stream) {
                 return number(runCapture("ffprobe -v error -select_streams " + std::string(stream) +
                                          " -show_entries stream=start_time -of default=nw=1 " + shellQuote(file)),
                               "start_time");
             };
             const double video = start(output, "v"), audio = start(output, "a");
             EXPECT_LT(std::min(video, audio), 0.05) << "the output begins at 0";
             // Both streams must be moved by the same amount. Setting each to 0 on its own would
             // pass the check above but lose the gap of about 40 ms, far more than the 2 ms
             // allowed.
             EXPECT_NEAR(video - audio, start(source, "v") - start(source, "a"), 0.002)
                 << "picture and sound stay in step";
             // If the 10 s offset were kept as leading time, the duration would come out near 12 s
             // instead of 2 s.
             EXPECT_NEAR(number(probeText(output, "format=duration"), "duration"), 2.0, 0.1);
         }},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = c.source();
        // Each case begins with its own fresh folder, so the listing at the end cannot pick up an
        // earlier case's output.
        const auto dir = freshDir("copy");
        const std::string output = (dir / c.output).string();
        const Conversion done = convert(source, output, c.options);
        // A failed conversion ends the whole test here, since the checks below need an output; the
        // later cases then do not run. The EXPECT checks let the loop go on.
        ASSERT_TRUE(succeeded(done)) << done.error << " " << done.result.ExceptionMsg << " "
                                     << done.result.ExceptionDetail;
        EXPECT_EQ(streamsOf(output), c.streams);
        if (c.identical) {
            const std::string hashes = packetHashes(output, c.identical);
            // If both ffmpeg calls failed, two empty strings would compare equal, so the output
            // must first be shown to have packets.
            EXPECT_FALSE(hashes.empty());
            EXPECT_EQ(packetHashes(source, c.identical), hashes);
        }
        if (*c.note == 0) {
            EXPECT_EQ(done.result.Note, "");
        } else {
            EXPECT_NE(done.result.Note.find(c.note), std::string::npos) << done.result.Note;
        }
        // This runs before the folder is listed, so an extra check must clean up whatever it
        // writes there.
        if (c.extra) c.extra(source, output);
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{c.output}) << "only the output is left";
    }
}

TEST(StreamCopy, SourceWithNothingToCopyFailsAndLeavesNothing)
{
    const auto dir = freshDir("copy-bad");
    writeAll(dir / "notes.mkv", "not a media file\n");
    writeAll(dir / "subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
    const std::string subsOnly = makeMedia(dir / "subs-only.mkv", "-i " + shellQuote((dir / "subs.srt").string()));
    // Removed only after makeMedia has read it, so that the folder holds just the two sources when
    // the listing is compared.
    std::filesystem::remove(dir / "subs.srt");
    for (const char* source : {"notes.mkv", "subs-only.mkv"}) {
        SCOPED_TRACE(source);
        const Conversion done =
            convert((dir / source).string(), (dir / "out.mp4").string(), copyOptions("copy", "copy", "mp4", true));
        EXPECT_FALSE(succeeded(done));
        // refused when added, or failed with its reason
        if (done.added && done.accepted) {
            EXPECT_FALSE(done.result.ExceptionMsg.empty());
        }
        // Both rounds share the folder, and the same two names are expected after each, so an
        // out.mp4 left by a failed job shows up. The extra parentheses keep the macro from
        // splitting the list at its comma.
        EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"notes.mkv", "subs-only.mkv"}));
    }
}

}  // namespace
