// A picture encoded in pieces and joined, against the same conversion made
// whole, on a clip with hard scene cuts: the same frames (count, times, look
// at every border), the same sound, about the same size; and the pieces as
// several workers make them and a join puts them together.
#include "engine/module/transcode/SplitJob.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <sstream>

using namespace enginetest;

namespace {

// 12 s at 29.97 fps, 320x240, four moving scenes cut hard every 3 s, a key
// frame every second; stereo sound at 44100 Hz. The scenes are drawn at a
// quarter of the size: with fine detail at this size two encodings of one
// frame differ as much as the encoder's own loss, which says nothing of seams.
std::string sceneClip()
{
    return cachedMedia(
        "scenes.mp4",
        "-f lavfi -i \"testsrc=size=160x120:rate=30000/1001:duration=3[a];"
        "testsrc2=size=160x120:rate=30000/1001:duration=3[b];"
        "smptebars=size=160x120:rate=30000/1001:duration=3,hue=H=2*t[c];"
        "gradients=size=160x120:rate=30000/1001:speed=0.05:duration=3[d];"
        "[a][b][c][d]concat=n=4:v=1:a=0,scale=320x240,format=yuv420p\" "
        "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=12 -ac 2 "
        "-c:v libx264 -preset ultrafast -x264-params keyint=30:min-keyint=30:scenecut=0 -c:a aac -shortest");
}

struct SplitCase {
    const char* name;
    const char* output;
    std::function<void(TOutputOptions&)> setup;
};

// Bounds that make three or four pieces of the 12 s clip.
void splitOptions(TOutputOptions& o, int workers)
{
    o.SplitPieces = workers;
    o.SplitPieceMinUs = 2500000;
    o.SplitPieceMaxUs = 4000000;
}

// The picture's packets' decoding times, as ffprobe reads them (in the stream's ticks).
std::vector<long long> videoDts(const std::string& file)
{
    std::vector<long long> dts;
    for (const std::string& line : nonEmptyLines(runCapture("ffprobe -v error -select_streams v:0 -show_entries packet=dts "
                                                    "-of csv=p=0 " + shellQuote(file))))
        if (line != "N/A") dts.push_back(std::atoll(line.c_str()));
    return dts;
}

int videoFrames(const std::string& file)
{
    return std::atoi(runCapture("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " + shellQuote(file)).c_str());
}

double streamField(const std::string& file, const std::string& stream, const std::string& field)
{
    return std::atof(runCapture("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + field +
                                " -of csv=p=0 " + shellQuote(file)).c_str());
}

// Per-frame SSIM ("All") of `a` against `b`, in frame order; `reference`
// brings b's pictures to a's rate and size first (for the source).
std::vector<double> frameSsim(const std::string& a, const std::string& b, const std::string& reference = "")
{
    std::vector<double> values;
    const std::string graph = reference.empty() ? "[0:v][1:v]ssim=stats_file=-"
                                                : "[1:v]" + reference + "[r];[0:v][r]ssim=stats_file=-";
    const std::string out = runCapture("ffmpeg -hide_banner -nostats -i " + shellQuote(a) + " -i " + shellQuote(b) +
                                       " -lavfi \"" + graph + "\" -f null - 2>/dev/null");
    for (const std::string& line : nonEmptyLines(out)) {
        const auto at = line.find("All:");
        if (at != std::string::npos) values.push_back(std::atof(line.c_str() + at + 4));
    }
    return values;
}

std::vector<std::string> pieceFiles(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : folderEntries(folder))
        if (name.rfind(".clipvale-piece-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".nut")
            names.push_back(name);
    return names;
}

// The source's pictures as a conversion into `output` shows them: its rate and size.
std::string sourceAsIn(const std::string& output)
{
    const std::string rate = nonEmptyLines(runCapture("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
                                              "-of csv=p=0 " + shellQuote(output)))[0];
    const int width = int(streamField(output, "v:0", "width")), height = int(streamField(output, "v:0", "height"));
    return "fps=fps=" + rate + ",scale=" + std::to_string(width) + "x" + std::to_string(height) + ",format=yuv420p";
}

// The split output holds what the whole one holds. A frame is the whole
// conversion's when the two look alike (SSIM 0.98 or more) or, where the
// encoder's own loss alone keeps two encodings further apart than that
// (VP9 places its hidden reference frames after its own key frames, and
// each piece has one), when it is about as close to the source as the
// whole conversion's frame is, within the 0.02 by which VP9's own frames
// vary (a frame doubled, lost or damaged at a border is neither).
void expectSameAsWhole(const std::string& split, const std::string& whole, const std::string& source, bool sound)
{
    const int frames = videoFrames(whole);
    ASSERT_GT(frames, 0);
    EXPECT_EQ(videoFrames(split), frames) << "no frame doubled or lost";
    const std::vector<long long> dts = videoDts(split);
    for (size_t i = 1; i < dts.size(); ++i) ASSERT_GT(dts[i], dts[i - 1]) << "packet " << i << " goes back";
    const std::vector<double> ssim = frameSsim(split, whole);
    ASSERT_EQ(int(ssim.size()), frames);
    std::vector<double> splitFidelity, wholeFidelity;
    for (size_t i = 0; i < ssim.size(); ++i) {
        if (ssim[i] >= 0.98) continue;
        if (splitFidelity.empty()) {
            const std::string reference = sourceAsIn(whole);
            splitFidelity = frameSsim(split, source, reference);
            wholeFidelity = frameSsim(whole, source, reference);
            ASSERT_EQ(splitFidelity.size(), ssim.size());
            ASSERT_EQ(wholeFidelity.size(), ssim.size());
        }
        EXPECT_GE(splitFidelity[i], wholeFidelity[i] - 0.02)
            << "frame " << i << ": " << ssim[i] << " against the whole conversion's";
    }
    if (sound) {
        const double rate = [&] {
            const std::string text = runCapture("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate "
                                                "-of csv=p=0 " + shellQuote(whole));
            const double num = std::atof(text.c_str());
            const auto slash = text.find('/');
            const double den = slash == std::string::npos ? 1 : std::atof(text.c_str() + slash + 1);
            return den > 0 && num > 0 ? num / den : 25.0;
        }();
        const double frame = 1.0 / rate;
        EXPECT_NEAR(streamField(split, "a:0", "duration"), streamField(whole, "a:0", "duration"), frame);
        const double splitOffset = streamField(split, "a:0", "start_time") - streamField(split, "v:0", "start_time");
        const double wholeOffset = streamField(whole, "a:0", "start_time") - streamField(whole, "v:0", "start_time");
        EXPECT_NEAR(splitOffset, wholeOffset, frame);
    }
    const double splitSize = double(std::filesystem::file_size(split));
    const double wholeSize = double(std::filesystem::file_size(whole));
    EXPECT_NEAR(splitSize / wholeSize, 1.0, 0.05) << "sizes " << splitSize << " and " << wholeSize;
}

class SplitJob : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitJob, MatchesTheWholeConversion)
{
    const SplitCase& c = GetParam();
    const std::string source = sceneClip();
    auto folder = freshDir("split");
    const std::string whole = (folder / ("whole-" + std::string(c.output))).string();
    const std::string split = (folder / c.output).string();
    Conversion unsplit = convert(source, whole, outputOptions(c.setup));
    ASSERT_TRUE(succeeded(unsplit)) << unsplit.error << unsplit.result.ExceptionMsg << unsplit.result.ExceptionDetail;
    Conversion pieces = convert(source, split, outputOptions([&](TOutputOptions& o) {
                                    c.setup(o);
                                    splitOptions(o, 2);
                                }));
    ASSERT_TRUE(succeeded(pieces)) << pieces.error << pieces.result.ExceptionMsg << pieces.result.ExceptionDetail;
    expectSameAsWhole(split, whole, source, true);
    EXPECT_TRUE(pieceFiles(folder).empty()) << "the pieces go once the output is written";
    const auto entries = folderEntries(folder);
    EXPECT_EQ(entries.size(), 2u) << "only the two outputs may remain";
}

// Three workers, one piece index each, one after the other with one thread
// each, then the join: as a farm runs it.
TEST_P(SplitJob, WorkersThenJoinMatchTheWholeConversion)
{
    const SplitCase& c = GetParam();
    const std::string source = sceneClip();
    auto folder = freshDir("farm");
    auto shared = folder / "pieces";
    std::filesystem::create_directories(shared);
    const std::string whole = (folder / ("whole-" + std::string(c.output))).string();
    const std::string joined = (folder / c.output).string();
    ASSERT_TRUE(succeeded(convert(source, whole, outputOptions(c.setup))));
    auto worker = [&](TOutputOptions& o) {
        c.setup(o);
        splitOptions(o, 1);
        o.PiecesFolder = shared.string();
        o.CodecThreads = 1;
    };
    Conversion early = convert(source, joined, outputOptions([&](TOutputOptions& o) {
                                   worker(o);
                                   o.JoinPiecesOnly = true;
                               }));
    EXPECT_FALSE(succeeded(early));
    EXPECT_EQ(early.result.Failure, clipvale::engine::FailureKind::PiecesMissing);
    EXPECT_EQ(early.result.ExceptionMsg, "pieces missing");
    for (int k = 0; k < 3; ++k) {
        Conversion piece = convert(source, joined, outputOptions([&](TOutputOptions& o) {
                                       worker(o);
                                       o.PieceIndex = k;
                                       o.PieceCount = 3;
                                   }));
        ASSERT_TRUE(succeeded(piece)) << k << piece.result.ExceptionMsg << piece.result.ExceptionDetail;
        EXPECT_FALSE(std::filesystem::exists(joined)) << "a piece worker writes no output";
    }
    EXPECT_GE(pieceFiles(shared).size(), 3u);
    EXPECT_LE(pieceFiles(shared).size(), 5u);
    Conversion join = convert(source, joined, outputOptions([&](TOutputOptions& o) {
                                  worker(o);
                                  o.JoinPiecesOnly = true;
                              }));
    ASSERT_TRUE(succeeded(join)) << join.result.ExceptionMsg << join.result.ExceptionDetail;
    expectSameAsWhole(joined, whole, source, true);
    EXPECT_TRUE(folderEntries(shared).empty()) << "the join removes the pieces and their plan";
}

// Stop in the middle of the pieces: nothing stays behind, pieces, plan and
// temporary files included.
TEST(SplitJobControl, StopLeavesNothing)
{
    const std::string source = sceneClip();
    auto folder = freshDir("split-stop");
    av_log_set_level(AV_LOG_QUIET);
    auto transcoder = clipvale::engine::createFfmpegTranscoder();
    NoticeRecorder recorder;
    transcoder->setListener(&recorder);
    TInputOptions in;
    const int task = addTask(*transcoder, source, in);
    ASSERT_GE(task, 0);
    TFailure refusal;
    ASSERT_TRUE(transcoder->setOutputFile(task, (folder / "clip.webm").string(), outputOptions([](TOutputOptions& o) {
                                              o.VideoCodec = "libvpx-vp9";
                                              o.VideoQuality = 1;
                                              o.AudioCodec = "libopus";
                                              splitOptions(o, 2);
                                          }),
                                          refusal));
    ASSERT_TRUE(transcoder->start(1));
    ASSERT_TRUE(recorder.waitForProgress(1));
    transcoder->stop(true);
    ASSERT_TRUE(recorder.waitDone());
    ASSERT_FALSE(recorder.terminates.empty());
    EXPECT_FALSE(recorder.terminates.front().Finished) << "the stop came after the row had ended";
    EXPECT_FALSE(recorder.terminates.front().Exception) << recorder.terminates.front().ExceptionMsg;
    EXPECT_TRUE(folderEntries(folder).empty());
}

// A run killed among its pieces leaves the verified ones; the next run of
// the row encodes only the others, then the join writes the whole output.
TEST(SplitJobControl, RerunAfterAKillEncodesOnlyTheMissingPieces)
{
    const std::string source = sceneClip();
    auto folder = freshDir("split-kill");
    const std::string output = (folder / "clip.wmv").string();
    const std::vector<std::string> arguments = {"-i", source, "-o", output, "--vcodec", "wmv2", "--vbitrate", "6000000",
                                                "--acodec", "wmav2", "--split", "2", "--piece-min", "2500000",
                                                "--piece-max", "4000000"};
    auto setup = [](TOutputOptions& o) {
        o.VideoCodec = "wmv2";
        o.VideoBitrate = 6000000;
        o.AudioCodec = "wmav2";
        splitOptions(o, 2);
    };
    // The driver is killed as soon as its first piece has its name: it runs
    // in its own process, and the folder is the only thing both share.
    const std::string driver = driverPath().string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv{const_cast<char*>("clipvale-transcode")};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(driver.c_str(), argv.data());
        ::_exit(127);
    }
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    while (pieceFiles(folder).empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(300)) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_FALSE(ended) << "the driver ended before any piece had its name";
    ASSERT_FALSE(std::filesystem::exists(output));
    std::map<std::string, ino_t> kept;
    for (const std::string& name : pieceFiles(folder)) {
        struct stat st{};
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
        kept[name] = st.st_ino;
    }
    ASSERT_FALSE(kept.empty());

    // The rerun, as one worker for all pieces (which keeps them to be counted).
    Conversion rerun = convert(source, output, outputOptions([&](TOutputOptions& o) {
                                   setup(o);
                                   o.PieceIndex = 0;
                                   o.PieceCount = 1;
                               }));
    ASSERT_TRUE(succeeded(rerun)) << rerun.result.ExceptionMsg << rerun.result.ExceptionDetail;
    const std::vector<std::string> all = pieceFiles(folder);
    size_t encoded = 0;
    for (const std::string& name : all) {
        struct stat st{};
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
        auto it = kept.find(name);
        if (it == kept.end()) ++encoded;
        else EXPECT_EQ(it->second, st.st_ino) << name << " was encoded again";
    }
    EXPECT_EQ(encoded, all.size() - kept.size());
    EXPECT_GE(all.size(), 3u);

    Conversion join = convert(source, output, outputOptions([&](TOutputOptions& o) {
                                  setup(o);
                                  o.JoinPiecesOnly = true;
                              }));
    ASSERT_TRUE(succeeded(join)) << join.result.ExceptionMsg << join.result.ExceptionDetail;
    const std::string whole = (folder / "whole.wmv").string();
    ASSERT_TRUE(succeeded(convert(source, whole, outputOptions([&](TOutputOptions& o) { setup(o); o.SplitPieces = 0; }))));
    EXPECT_EQ(videoFrames(output), videoFrames(whole));
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"clip.wmv", "whole.wmv"}))
        << "the killed run's temporary files and the pieces are gone";
}

// Sound tracks, subtitles, chapters and tags reach a joined output as they
// reach a whole conversion's.
TEST(SplitJobKeep, TheJoinKeepsWhatAWholeConversionKeeps)
{
    auto folder = freshDir("split-keep");
    const auto srt = folder / "film.srt";
    const auto meta = folder / "film.meta";
    writeAll(srt, "1\n00:00:00,500 --> 00:00:02,000\nBonjour\n\n2\n00:00:04,000 --> 00:00:05,500\nAu revoir\n");
    writeAll(meta, ";FFMETADATA1\ntitle=Le Film\nartist=Quelqu'un\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=Début\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Fin\n");
    const std::string source = makeMedia(
        folder / "film.mkv",
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i sine=frequency=300:duration=6 "
        "-f lavfi -i sine=frequency=1000:duration=6 -i " + shellQuote(srt.string()) + " -i " +
            shellQuote(meta.string()) +
            " -map 0 -map 1 -map 2 -map 3 -map_metadata 4 -map_chapters 4 -c:v libx264 -preset ultrafast -g 12 "
            "-c:a aac -c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
            "-metadata:s:s:0 language=fra -disposition:a:0 0 -disposition:a:1 default");
    auto setup = [](TOutputOptions& o) {
        o.VideoCodec = "mpeg4";
        o.VideoBitrate = 1000000;
        o.AudioCodec = "aac";
    };
    const std::string whole = (folder / "whole.mp4").string(), split = (folder / "split.mp4").string();
    ASSERT_TRUE(succeeded(convert(source, whole, outputOptions(setup))));
    Conversion pieces = convert(source, split, outputOptions([&](TOutputOptions& o) {
                                    setup(o);
                                    o.SplitPieces = 2;
                                    o.SplitPieceMinUs = 1500000;
                                    o.SplitPieceMaxUs = 2500000;
                                }));
    ASSERT_TRUE(succeeded(pieces)) << pieces.result.ExceptionMsg << pieces.result.ExceptionDetail;
    auto described = [](const std::string& file) {
        return runCapture("ffprobe -v error -show_chapters -show_entries format_tags:stream=codec_type,codec_name,"
                          "nb_frames:stream_tags=language:stream_disposition=default -of compact " + shellQuote(file));
    };
    EXPECT_EQ(described(split), described(whole));
    EXPECT_NEAR(meanVolumeDb(split), meanVolumeDb(whole), 0.1);
}

// The plan as workers share it reads back as written; a damaged or
// partial one is refused rather than taken for fewer pieces.
TEST(SplitPlanText, ReadsBackAndRefusesDamage)
{
    using clipvale::engine::transcode::PieceSpec;
    std::vector<PieceSpec> pieces(3);
    pieces[0].endFrame = 90;
    pieces[0].readEndUs = 3500000;
    pieces[1] = {-1001, 90, 180, 6500000};
    pieces[2] = {2002, 180, -1, -1};
    const std::string text = clipvale::engine::transcode::pieceListText(pieces);
    std::vector<PieceSpec> back;
    ASSERT_TRUE(clipvale::engine::transcode::parsePieceList(text, back));
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].seekPts, pieces[i].seekPts);
        EXPECT_EQ(back[i].firstFrame, pieces[i].firstFrame);
        EXPECT_EQ(back[i].endFrame, pieces[i].endFrame);
        EXPECT_EQ(back[i].readEndUs, pieces[i].readEndUs);
    }
    const std::string damaged[] = {"", "clipvale-pieces 9\n" + text.substr(text.find('\n') + 1),
                                   text.substr(0, text.rfind('\n', text.size() - 2) + 1),  // last piece lost
                                   text + "7 8\n"};
    for (const std::string& d : damaged) EXPECT_FALSE(clipvale::engine::transcode::parsePieceList(d, back)) << d;
}

// Pieces and plans nobody touched for the stale limit go, except the job's
// own; nothing else in the folder is touched.
TEST(SplitPlanText, StalePiecesGoButTheJobsOwnStay)
{
    auto folder = freshDir("stale-pieces");
    const std::vector<std::string> names = {".clipvale-piece-aaaa-0000-0.nut", ".clipvale-piece-aaaa.plan",
                                            ".clipvale-piece-bbbb-0001-90.nut", "film.mp4",
                                            ".clipvale-piece-cccc-0000-0.nut"};
    for (const std::string& name : names) writeAll(folder / name, "x");
    const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 2 * 3600, 0}};
    for (const std::string& name : names)
        if (name != ".clipvale-piece-cccc-0000-0.nut") {
            ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), old, 0), 0);
        }
    EXPECT_EQ(clipvale::engine::transcode::removeStalePieces(folder.string(), 60, "bbbb"), 2);
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{".clipvale-piece-bbbb-0001-90.nut",
                                                               ".clipvale-piece-cccc-0000-0.nut", "film.mp4"}));
    EXPECT_EQ(clipvale::engine::transcode::removeStalePieces(folder.string(), 0), 0) << "no limit, nothing goes";
}

// The entries' settings, their bitrates brought down to the clip's small
// picture so that rate control has work to do (at the entries' own
// bitrates every encoder here reaches its best quality on 320x240, and a
// piece spending the wrong share of the bitrate would not show).
const SplitCase kSplitCases[] = {
    {"Wmv", "clip.wmv",
     [](TOutputOptions& o) {
         o.VideoCodec = "wmv2"; o.VideoBitrate = 400000;
         o.AudioCodec = "wmav2"; o.AudioBitrate = 128000; o.AudioSampleRate = 48000;
     }},
    {"WmvTo25", "clip25.wmv",
     [](TOutputOptions& o) {
         o.VideoCodec = "wmv2"; o.VideoBitrate = 400000; o.FrameRate = "25";
         o.AudioCodec = "wmav2"; o.AudioBitrate = 128000; o.AudioSampleRate = 48000;
     }},
    {"Flv", "clip.flv",
     [](TOutputOptions& o) {
         o.VideoCodec = "flv"; o.VideoBitrate = 300000;
         o.AudioCodec = "libmp3lame"; o.AudioBitrate = 128000; o.AudioSampleRate = 44100;
     }},
    {"ThreeGpH263", "clip.3gp",
     [](TOutputOptions& o) {
         o.VideoCodec = "h263"; o.FrameSize = "176x144"; o.VideoBitrate = 128000;
         o.AudioCodec = "libopencore_amrnb"; o.AudioBitrate = 12200; o.AudioSampleRate = 8000; o.AudioChannels = 1;
     }},
    {"Mp4", "clip.mp4",
     [](TOutputOptions& o) {
         o.VideoCodec = "mpeg4"; o.VideoBitrate = 300000;
         o.AudioCodec = "aac"; o.AudioBitrate = 128000;
     }},
    {"Mp4H264To25", "h264-25.mp4",
     [](TOutputOptions& o) {
         o.VideoCodec = "libx264"; o.VideoQuality = 1; o.FrameRate = "25";
         o.AudioCodec = "aac"; o.AudioBitrate = 128000;
     }},
    {"WebmVp9", "clip.webm",
     [](TOutputOptions& o) {
         o.VideoCodec = "libvpx-vp9"; o.VideoQuality = 1;
         o.AudioCodec = "libopus"; o.AudioBitrate = 96000;
     }},
};

INSTANTIATE_TEST_SUITE_P(Entries, SplitJob, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
