// clipvale-transcode: runs one conversion through the engine's transcoder,
// with a flag for every output option. Used by the benchmark and by hand.
#include "engine/EngineApi.h"
#include "engine/module/Factories.h"

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <malloc.h>
#include <mutex>
#include <string>
#include <vector>

using namespace clipvale::engine;

namespace {

// Printed to stdout when asked for with -h or --help and to stderr after a usage error. Nothing
// ties this text to the parsing in main, so an option added there needs its line added here by
// hand.
const char* kUsage =
    "usage: clipvale-transcode -i INPUT -o OUTPUT [options]\n"
    "       clipvale-transcode --play INPUT\n"
    "  --play INPUT          play INPUT through the preview player to its end and\n"
    "                        print its counters (pictures shown, dropped, lateness)\n"
    "  --format NAME         container (default: from the output's extension)\n"
    "  --vcodec NAME         video encoder (FFmpeg name)\n"
    "  --vtag FOURCC         video codec tag\n"
    "  --size WxH            frame size\n"
    "  --rate TEXT           frame rate, e.g. 29.97 or 30000/1001\n"
    "  --aspect TEXT         display aspect, e.g. 4:3\n"
    "  --vfilters GRAPH      extra video filters after scaling\n"
    "  --vbitrate BPS        video bitrate in bit/s\n"
    "  --quality LEVEL       constant quality instead of a bitrate: highest, high,\n"
    "                        normal, low, lowest (or 0-4)\n"
    "  --no-video            drop the picture\n"
    "  --acodec NAME         audio encoder (FFmpeg name)\n"
    "  --abitrate BPS        audio bitrate in bit/s\n"
    "  --arate HZ            sampling rate\n"
    "  --channels N          channel count\n"
    "  --volume N            volume, 256 = unchanged, 0 = silence\n"
    "  --loudness LUFS       measure the sound, then bring it to LUFS (e.g. -16)\n"
    "  --no-audio            drop the sound\n"
    "  --vcodec copy, --acodec copy  store the stream as it is (encoded instead\n"
    "                        when the container cannot; the note says so)\n"
    "  --all-tracks          with both copied: every picture, sound and subtitle track\n"
    "  --start US            start at this time (microseconds)\n"
    "  --length US           convert this long (microseconds)\n"
    "  --target vcd|svcd|dvd disc target\n"
    "  --norm pal|ntsc|auto  norm of the disc target (default auto)\n"
    "  --norm-default pal|ntsc  norm when auto finds none (default pal)\n"
    "  --ext NAME=VALUE      codec or muxer option (repeatable)\n"
    "  --no-replace          never replace a file at OUTPUT: take the next free\n"
    "                        counter name (OUTPUT-1, ...) and print the name written\n"
    "  --split N             encode the picture in pieces, N at once, and join them\n"
    "  --piece-min US, --piece-max US  bounds of a piece's length (microseconds)\n"
    "  --piece K/N           encode only the pieces whose index is K modulo N, keep them\n"
    "  --pieces-folder DIR   where the pieces and their plan are kept\n"
    "  --join                write OUTPUT from the pieces in the pieces' folder\n"
    "  --threads N           most threads each codec may use\n"
    "  --progress            print progress lines\n"
    "  --verbose             show FFmpeg's warnings\n";

// Guards g_finished and the result fields of Printer, which listener callbacks write and the main
// thread reads after its wait.
std::mutex g_mutex;
std::condition_variable g_done;
// Set once and never reset, so a process runs a single conversion or a single playback. Waits test
// it as their predicate, so an end that comes before the wait begins is not lost.
bool g_finished = false;
// Holds the number of the last signal caught, 0 when there was none. It stays outside g_mutex
// because a signal handler must not take a lock.
volatile std::sig_atomic_t g_interrupted = 0;

// Keeps the outcome of the one task for main to print after the run. It prints nothing but
// progress itself, so messages come out in main's order.
class Printer final : public TranscodeListener {
public:
    bool showProgress = false;
    // Starts false, so a run that ends without a task notice counts as not succeeded, and with an
    // empty message main prints "stopped".
    bool ok = false;
    std::string message;
    std::string detail;
    std::string written;
    std::string note;

    void onProgress(const TProgressInfo& info) override
    {
        if (!showProgress) return;
        // Goes to stderr, which leaves stdout to the file name that --no-replace prints. Times are
        // divided from microseconds: 2500000 of 10000000 prints as time=2.50/10.00 s.
        std::fprintf(stderr, "frame=%lld size=%lld time=%.2f/%.2f s\n", (long long)info.FrameNumber,
                     (long long)info.CurrentSize, info.CurrentDuration / 1e6, info.TotalDuration / 1e6);
    }

    void onTerminate(const TTerminateInfo& info) override
    {
        std::lock_guard lock(g_mutex);
        // An index of 0 or more reports one task: its result is stored and the waiter sleeps on. A
        // negative index closes the whole run, and only that one wakes main, so the fields are
        // filled before they are read.
        if (info.TaskIndex >= 0) {
            // Both conditions count: a task that was stopped or that raised an error must not lead
            // to exit status 0.
            ok = info.Finished && !info.Exception;
            message = info.ExceptionMsg;
            detail = info.ExceptionDetail;
            written = info.OutputFileName;
            note = info.Note;
            return;
        }
        g_finished = true;
        g_done.notify_all();
    }
};

// Only stores the number, since locking a mutex or notifying a condition variable is not allowed
// in a signal handler. The loop in main polls for it instead.
void onSignal(int signal) { g_interrupted = signal; }

// Takes each picture as the window does (one copy into its own buffer) and
// waits for the end of playback.
class PlaybackWatcher final : public FrameSink, public PlayerListener {
public:
    void presentFrame(const uint8_t* pixels, int /*width*/, int height, int strideBytes, int64_t /*timeUs*/) override
    {
        // The product is taken in size_t so that a large picture cannot overflow int. With 1080
        // rows of 7680 bytes it copies 8294400 bytes, and later pictures of that size reuse the
        // buffer.
        m_picture.assign(pixels, pixels + size_t(height) * size_t(strideBytes));
    }
    void clearFrame() override {}
    void onState(TPlayState state) override
    {
        // Other states, such as a pause or a step, do not end the wait. A stop counts as an end
        // too, or play would wait forever after one.
        if (state != psEnd && state != psStop) return;
        std::lock_guard lock(g_mutex);
        g_finished = true;
        g_done.notify_all();
    }

private:
    std::vector<uint8_t> m_picture;  // player thread only
};

// Blocks until the player reports its end through the watcher, then prints one line of counters to
// stdout. Returns 0 after playback and 1 when the input cannot be opened.
int play(const std::string& input)
{
    av_log_set_level(AV_LOG_ERROR);
    std::unique_ptr<Player> player = createFfmpegPlayer();
    PlaybackWatcher watcher;
    player->setListener(&watcher);
    if (!player->open(input, &watcher, false)) {
        std::fprintf(stderr, "clipvale-transcode: cannot play %s\n", input.c_str());
        return 1;
    }
    {
        std::unique_lock lock(g_mutex);
        g_done.wait(lock, [] { return g_finished; });
    }
    // Taken before the stop, while the player still stands as playback left it.
    const TPlayerCounters c = player->counters();
    // The watcher is declared after the player and so destroyed before it. Waiting here for the
    // player to stop keeps it from calling a listener that is gone.
    player->stop(true);
    // The mean is the total lateness over the pictures shown: 900 us over 300 pictures prints 3.
    // With no picture shown it prints 0 rather than dividing by zero.
    std::printf("shown %lld dropped %lld late-max-us %lld late-mean-us %lld\n", (long long)c.PicturesShown,
                (long long)c.PicturesDropped, (long long)c.LateMaxUs,
                (long long)(c.PicturesShown > 0 ? c.LateTotalUs / c.PicturesShown : 0));
    return 0;
}

// Leaves norm as it was when the text is none of the three names, which are matched in lower case
// only.
bool parseNorm(const std::string& text, TNormType& norm)
{
    if (text == "pal") norm = ntPAL;
    else if (text == "ntsc") norm = ntNTSC;
    else if (text == "auto") norm = ntAuto;
    else return false;
    return true;
}

bool parseQuality(const std::string& text, int& level)
{
    // The position in this list is the level, so the order must stay: "normal" and "2" both give
    // 2, while "5" or "High" is refused.
    static const char* const kLevels[] = {"highest", "high", "normal", "low", "lowest"};
    for (int i = 0; i < 5; ++i)
        if (text == kLevels[i] || text == std::to_string(i)) {
            level = i;
            return true;
        }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Limits glibc's malloc to one arena shared by all threads. It comes first so that it holds
    // before any worker thread allocates.
    mallopt(M_ARENA_MAX, 1);  // as the program does: see app/main.cpp
    std::string input, output;
    TOutputOptions options;
    bool showProgress = false, verbose = false;

    // Accepts decimal text only when the whole of it is a number: "-16" passes, while "12k" and an
    // empty string are refused. The end pointer tells an empty string from a real 0.
    auto number = [](const char* text, long long& out) {
        char* end = nullptr;
        out = std::strtoll(text, &end, 10);
        return end && *end == '\0' && end != text;
    };
    using Setter = std::function<bool(const char*)>;
    // Makes a parser bound to one option field. The field is held by reference and must outlive
    // the parser, while number is copied into it. A refused value leaves the field unchanged.
    auto intField = [&](int& field) {
        return Setter([&field, number](const char* v) {
            long long n;
            if (!number(v, n)) return false;
            field = int(n);
            return true;
        });
    };
    auto timeField = [&](int64_t& field) {
        return Setter([&field, number](const char* v) {
            long long n;
            if (!number(v, n)) return false;
            field = n;
            return true;
        });
    };
    // Takes any text as it is, even an empty one, so a wrong codec or format name is not noticed
    // during parsing.
    auto textField = [](std::string& field) {
        return Setter([&field](const char* v) {
            field = v;
            return true;
        });
    };
    // Maps an option that takes a value to the function that stores it. The entries write straight
    // into input, output and options, so repeating an option replaces its earlier value, except
    // for --ext, which adds to it.
    std::map<std::string, Setter> withValue = {
        {"-i", textField(input)}, {"--input", textField(input)},
        {"-o", textField(output)}, {"--output", textField(output)},
        {"--format", textField(options.ForceFormat)},
        {"--vcodec", textField(options.VideoCodec)},
        {"--vtag", textField(options.VideoTag)},
        {"--size", textField(options.FrameSize)},
        {"--rate", textField(options.FrameRate)},
        {"--aspect", textField(options.FrameAspectRatio)},
        {"--vfilters", textField(options.VideoFilters)},
        {"--vbitrate", intField(options.VideoBitrate)},
        {"--quality", [&](const char* v) { return parseQuality(v, options.VideoQuality); }},
        {"--acodec", textField(options.AudioCodec)},
        {"--abitrate", intField(options.AudioBitrate)},
        {"--arate", intField(options.AudioSampleRate)},
        {"--channels", intField(options.AudioChannels)},
        {"--volume", intField(options.AudioVolume)},
        {"--loudness", intField(options.LoudnessTarget)},
        {"--start", timeField(options.TimeStart)},
        {"--length", timeField(options.TimeLength)},
        {"--target", [&](const char* v) {
             std::string t = v;
             if (t == "vcd") options.TargetType = ttVCD;
             else if (t == "svcd") options.TargetType = ttSVCD;
             else if (t == "dvd") options.TargetType = ttDVD;
             else return false;
             return true;
         }},
        {"--norm", [&](const char* v) { return parseNorm(v, options.NormType); }},
        {"--norm-default", [&](const char* v) { return parseNorm(v, options.NormDefault); }},
        {"--split", intField(options.SplitPieces)},
        {"--piece-min", timeField(options.SplitPieceMinUs)},
        {"--piece-max", timeField(options.SplitPieceMaxUs)},
        {"--pieces-folder", textField(options.PiecesFolder)},
        {"--threads", intField(options.CodecThreads)},
        {"--piece", [&](const char* v) {
             // Both numbers must be there and the index must lie below the count: 0/4 to 3/4 pass,
             // 4/4 and 0/0 do not. The fields are written before the check, which does no harm
             // because a refusal ends the program.
             return std::sscanf(v, "%d/%d", &options.PieceIndex, &options.PieceCount) == 2 && options.PieceCount > 0 &&
                    options.PieceIndex >= 0 && options.PieceIndex < options.PieceCount;
         }},
        {"--ext", [&](const char* v) {
             // Pairs are collected in one string, each closed by a line break: a=1 and b=2 become
             // "a=1\r\nb=2\r\n".
             options.ExtOptions += std::string(v) + "\r\n";
             return true;
         }},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Starts playback at once, so options before it have no effect on it and arguments after
        // the input are not looked at. As the last argument it has no input and falls through to
        // the error below.
        if (arg == "--play" && i + 1 < argc) return play(argv[i + 1]);
        if (arg == "--no-video") options.DisableVideo = true;
        else if (arg == "--no-audio") options.DisableAudio = true;
        else if (arg == "--all-tracks") options.CopyAllTracks = true;
        else if (arg == "--progress") showProgress = true;
        else if (arg == "--verbose") verbose = true;
        else if (arg == "--no-replace") options.NoReplace = true;
        else if (arg == "--join") options.JoinPiecesOnly = true;
        else if (auto it = withValue.find(arg); it != withValue.end() && i + 1 < argc) {
            // The argument after the option is taken as its value whatever it looks like, so
            // --loudness -16 works. Advancing i here keeps the value from being parsed as an
            // option.
            if (!it->second(argv[++i])) {
                std::fprintf(stderr, "clipvale-transcode: bad value for %s: %s\n", arg.c_str(), argv[i]);
                return 2;
            }
        } else {
            // Reached by an unknown name and also by a known option that stands last without its
            // value. Usage errors exit with 2, failed conversions with 1.
            std::fprintf(stderr, "clipvale-transcode: unknown or incomplete option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    av_log_set_level(verbose ? AV_LOG_WARNING : AV_LOG_ERROR);

    std::unique_ptr<Transcoder> transcoder = createFfmpegTranscoder();
    Printer printer;
    printer.showProgress = showProgress;
    transcoder->setListener(&printer);
    TInputOptions inputOptions;
    inputOptions.FileName = input;
    TFailure error;
    // Returns the index that setOutputFile needs, so the source is added first. A negative index
    // means it was refused, with the reason in error.
    int task = transcoder->addTask(input, inputOptions, error);
    if (task < 0) {
        std::fprintf(stderr, "clipvale-transcode: %s: %s\n", input.c_str(), error.Text.c_str());
        return 1;
    }
    if (!transcoder->setOutputFile(task, output, options, error)) {
        std::fprintf(stderr, "clipvale-transcode: %s\n", error.Text.c_str());
        return 1;
    }
    // Installed only once the task is accepted. Until then a signal ends the process in the
    // default way, as no conversion has started.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    if (!transcoder->start(1)) {
        std::fprintf(stderr, "clipvale-transcode: cannot start\n");
        return 1;
    }
    bool stopping = false;
    while (true) {
        std::unique_lock lock(g_mutex);
        // Wakes at least every 50 ms because the signal handler cannot notify g_done. The lock is
        // released during the wait, which lets the listener set g_finished.
        if (g_done.wait_for(lock, std::chrono::milliseconds(50), [] { return g_finished; })) break;
        if (g_interrupted && !stopping) {
            stopping = true;
            // The lock is dropped before the call so that a terminate notice, which takes g_mutex,
            // cannot block against this thread. The stopping flag makes the request go out once;
            // the loop then waits for the run's closing notice.
            lock.unlock();
            transcoder->stop(false);  // the worker removes its partial output
        }
    }
    // Printer is destroyed before the transcoder, so the workers must be done before main returns.
    // This also comes before the raise below, which ends the process without running destructors.
    transcoder->stop(true);
    if (g_interrupted) {
        // The temporary file is gone with the stopped job: die by the same
        // signal, so that the caller sees why.
        const int signal = g_interrupted;
        // With onSignal still installed, raise would only store the number again and the program
        // would go on to its ordinary exit codes.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    if (!printer.note.empty()) std::fprintf(stderr, "clipvale-transcode: note: %s\n", printer.note.c_str());
    if (!printer.ok) {
        std::fprintf(stderr, "clipvale-transcode: %s\n", printer.message.empty() ? "stopped" : printer.message.c_str());
        if (verbose && !printer.detail.empty()) std::fprintf(stderr, "clipvale-transcode: (%s)\n", printer.detail.c_str());
        return 1;
    }
    if (!printer.note.empty()) std::fprintf(stderr, "clipvale-transcode: note: %s\n", printer.note.c_str());
    // With --no-replace the name written can differ from the one asked for, so it goes alone to
    // stdout, where a calling script can read it.
    if (options.NoReplace) std::printf("%s\n", printer.written.c_str());
    return 0;
}
