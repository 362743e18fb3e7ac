// Mutation fuzzing: small generated sources of every common kind, damaged
// in a way a fixed seed decides, each through two output entries of the
// engine's driver (a process of its own, bounded in time). A run is judged
// for a crash, a hang, a sanitizer report, a "Done" whose file does not
// decode completely with the ffmpeg program (a copy: that ffprobe and the
// ffmpeg program cannot read and decode; a copy keeps the source's own
// damaged packets, which a conversion skips), and anything left behind.
//
//   CLIPVALE_FUZZ_MUTANTS  how many mutants (default 24: the short run)
//   CLIPVALE_FUZZ_SEED     the seed (default 20261216); the same seed makes
//                          the same mutants
//   CLIPVALE_FUZZ_FROM     the first mutant's number (default 0), to split a long run
//   CLIPVALE_FUZZ_JOBS     drivers run side by side (default 2)
//   CLIPVALE_FUZZ_KEEP     a folder: mutants that fail the judgement are copied there
//   CLIPVALE_FUZZ_ENTRIES  only the entries whose names hold one of these
//                          comma-separated texts ("copy,loudness"; default: all)
#include "engine/module/output/OutputCommit.h"
#include "tests/engine/TranscoderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <random>
#include <thread>

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// A guard against hangs: far above what a run of these sources takes, even
// under the sanitizers on a loaded machine.
constexpr auto kRunBound = std::chrono::seconds(120);

long envNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end && *end == 0 && value > 0 ? value : fallback;
}


// The corpus: one second of each kind, small enough that a mutant is quick.
std::vector<std::string> corpus()
{
    const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 ";
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 ";
    const fs::path srt = scratchDir() / "fuzz.srt";
    const fs::path chapters = scratchDir() / "fuzz-chapters.txt";
    if (!fs::exists(srt)) {
        writeAll(srt, "1\n00:00:00,100 --> 00:00:00,600\nfirst <i>line</i>\n\n2\n00:00:00,700 --> 00:00:00,900\nsecond\n\n");
        writeAll(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=one\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=two\n");
    }
    const std::string cover = cachedMedia("fuzz-cover.png", "-f lavfi -i testsrc=size=64x64:duration=1 -frames:v 1");
    return {
        cachedMedia("fuzz.mp4", picture + sound + "-c:v libx264 -preset ultrafast -c:a aac -shortest"),
        cachedMedia("fuzz.mkv", picture + sound + "-i " + shellQuote(srt.string()) + " -i " +
                                    shellQuote(chapters.string()) + " -i " + shellQuote(cover) +
                                    " -map 0 -map 1 -map 2 -map_chapters 3 -map 4 -c:v libx264 -preset ultrafast "
                                    "-c:a aac -c:s srt -c:v:1 png -disposition:v:1 attached_pic -shortest"),
        cachedMedia("fuzz.mp3", sound + "-i " + shellQuote(cover) +
                                    " -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic"),
        cachedMedia("fuzz.flac", sound + "-c:a flac"),
        cachedMedia("fuzz.webm", picture + sound + "-c:v libvpx -deadline realtime -c:a libopus -shortest"),
        cachedMedia("fuzz.ts", picture + sound + "-c:v mpeg2video -c:a mp2 -shortest"),
    };
}

// The output entries a mutant goes through (the driver's options for each).
struct Entry {
    const char* name;
    const char* extension;
    std::vector<std::string> options;
    bool copy = false;  // streams stored as they came
};
const std::vector<Entry>& entries()
{
    static const std::vector<Entry> list = {
        {"MP4", ".mp4", {"--vcodec", "libx264", "--acodec", "aac"}},
        {"MP3", ".mp3", {"--no-video", "--acodec", "libmp3lame"}},
        {"MKV", ".mkv", {"--vcodec", "libx264", "--acodec", "aac"}},
        {"WebM AV1", ".webm", {"--vcodec", "libsvtav1", "--acodec", "libopus", "--quality", "4"}},
        {"FLAC", ".flac", {"--no-video", "--acodec", "flac"}},
        {"MKV copy", ".mkv", {"--vcodec", "copy", "--acodec", "copy", "--format", "matroska", "--all-tracks"}, true},
        {"MP4 copy", ".mp4", {"--vcodec", "copy", "--acodec", "copy", "--format", "mp4", "--all-tracks"}, true},
        {"MP3 loudness", ".mp3", {"--no-video", "--acodec", "libmp3lame", "--loudness", "-16"}},
        {"MP4 loudness", ".mp4", {"--vcodec", "libx264", "--acodec", "aac", "--loudness", "-23"}},
    };
    static const std::vector<Entry> chosen = [] {
        const char* only = std::getenv("CLIPVALE_FUZZ_ENTRIES");
        std::vector<Entry> picked;
        const std::string texts = only ? only : "";
        for (const Entry& entry : list) {
            bool wanted = texts.empty();
            for (size_t at = 0; !wanted && at <= texts.size();) {
                const size_t comma = std::min(texts.find(',', at), texts.size());
                const std::string text = texts.substr(at, comma - at);
                wanted = !text.empty() && std::string(entry.name).find(text) != std::string::npos;
                at = comma + 1;
            }
            if (wanted) picked.push_back(entry);
        }
        return picked.empty() ? list : picked;
    }();
    return chosen;
}

// One mutant of `source`, decided by `random` alone.
std::string mutate(const std::string& source, std::mt19937& random)
{
    std::string data = source;
    auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    const int kinds = 1 + int(below(3));
    for (int k = 0; k < kinds && !data.empty(); ++k) {
        switch (below(6)) {
        case 0:  // a few flipped bytes
            for (size_t i = 0, n = 1 + below(16); i < n; ++i) data[below(data.size())] ^= char(1 + below(255));
            break;
        case 1: {  // a block of noise
            const size_t at = below(data.size()), n = std::min(data.size() - at, 1 + below(512));
            for (size_t i = 0; i < n; ++i) data[at + i] = char(random());
            break;
        }
        case 2:  // cut short
            data.resize(below(data.size()));
            break;
        case 3: {  // a block repeated
            const size_t at = below(data.size()), n = std::min(data.size() - at, 1 + below(2048));
            data.insert(below(data.size()), data.substr(at, n));
            break;
        }
        case 4: {  // a block of zeros
            const size_t at = below(data.size()), n = std::min(data.size() - at, 1 + below(1024));
            std::fill_n(data.begin() + long(at), n, '\0');
            break;
        }
        default: {  // a 32-bit field set to an extreme
            if (data.size() < 4) break;
            const uint32_t extremes[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x10000};
            const uint32_t v = extremes[below(6)];
            const size_t at = below(data.size() - 3);
            for (int i = 0; i < 4; ++i) data[at + size_t(i)] = char(v >> (8 * i));
        }
        }
    }
    return data;
}

bool sanitizerSpoke(const std::string& errors)
{
    return errors.find("ERROR: AddressSanitizer") != std::string::npos ||
           errors.find("ERROR: LeakSanitizer") != std::string::npos ||
           errors.find("runtime error:") != std::string::npos;
}

// Every picture and sound packet of the file decodes without an error. The
// ffmpeg program's own null output remarks on equal timestamps, which the
// Matroska family allows and our muxing keeps as that program does: a
// remark on its muxing, not a decoding error.
bool decodesCompletely(const std::string& file)
{
    int status = 0;
    const std::string out = runCapture("ffmpeg -nostdin -hide_banner -v error -xerror -i " + shellQuote(file) +
                                           " -map 0:v? -map 0:a? -f null - 2>&1",
                                       &status);
    if (status != 0) return false;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (line.find("non monotonically increasing dts to muxer") != std::string::npos) continue;
        if (line.find("Last message repeated") != std::string::npos) continue;
        if (!line.empty()) return false;
    }
    return true;
}

// What the reported faults were: ffprobe reads the file, and the ffmpeg
// program decodes every picture and sound stream of it to the end (errors
// in single packets allowed: those a copy carries over from its source).
bool readsBack(const std::string& file)
{
    int status = 0;
    runCapture("ffprobe -v error -show_streams " + shellQuote(file) + " > /dev/null 2>&1", &status);
    if (status != 0) return false;
    const std::string out = runCapture("ffmpeg -nostdin -hide_banner -v error -i " + shellQuote(file) +
                                           " -map 0:v? -map 0:a? -f null - 2>&1",
                                       &status);
    return status == 0 && out.find("Error while opening decoder") == std::string::npos &&
           out.find("Output file is empty") == std::string::npos;
}

}  // namespace

TEST(MutationFuzz, DamagedSourcesNeverCrashHangLeaveLitterOrEndFalselyDone)
{
    if (!fs::exists(driverPath())) GTEST_SKIP() << "clipvale-transcode is not built beside the test";
    const long mutants = envNumber("CLIPVALE_FUZZ_MUTANTS", 24);
    const uint32_t seed = uint32_t(envNumber("CLIPVALE_FUZZ_SEED", 20261216));
    const long jobs = envNumber("CLIPVALE_FUZZ_JOBS", 2);
    const long from = std::getenv("CLIPVALE_FUZZ_FROM") ? std::strtol(std::getenv("CLIPVALE_FUZZ_FROM"), nullptr, 10) : 0;
    const char* keep = std::getenv("CLIPVALE_FUZZ_KEEP");
    std::vector<std::string> sources, extensions;
    for (const std::string& file : corpus()) {
        sources.push_back(readAll(file));
        extensions.push_back(fs::path(file).extension().string());
    }
    const auto& outputs = entries();

    std::mutex mutex;
    std::vector<std::string> findings;
    int runs = 0, done = 0, failed = 0, crashes = 0, hangs = 0, reports = 0, falseDone = 0, litter = 0;
    double slowest = 0;
    std::string slowestRun;
    std::atomic<long> next{from};
    auto work = [&] {
        for (long index = next++; index < from + mutants; index = next++) {
            // Each mutant from its own stream of the seed: the same whatever ran before it.
            std::seed_seq streams{seed, uint32_t(index)};
            std::mt19937 random(streams);
            const size_t kind = size_t(index) % sources.size();
            const std::string data = mutate(sources[kind], random);
            const fs::path folder = scratchDir() / ("fuzz-" + std::to_string(index));
            fs::create_directories(folder);
            const fs::path source = folder / ("mutant" + extensions[kind]);
            writeAll(source, data);
            const fs::path out = folder / "out";
            fs::create_directory(out);
            // Two entries per mutant, turning through the list.
            for (size_t e = 0; e < 2; ++e) {
                const Entry& entry = outputs[(size_t(index) + e * 2) % outputs.size()];
                const std::string output = (out / (std::string("x") + entry.extension)).string();
                std::vector<std::string> arguments = {"-i", source.string(), "-o", output};
                arguments.insert(arguments.end(), entry.options.begin(), entry.options.end());
                const DriverRun run = runDriverProcess(arguments, kRunBound, folder / "errors.txt");
                const std::string errors = readAll(folder / "errors.txt");
                const std::string label = "mutant " + std::to_string(index) + " (" + source.filename().string() +
                                          ") through " + entry.name;
                std::vector<std::string> found;
                const bool signalled = run.ended && WIFSIGNALED(run.status);
                const bool exited = run.ended && WIFEXITED(run.status);
                const int code = exited ? WEXITSTATUS(run.status) : -1;
                if (!run.ended) found.push_back("hang");
                if (signalled || (exited && code != 0 && code != 1)) found.push_back("crash (status " + std::to_string(run.status) + ")");
                if (sanitizerSpoke(errors)) found.push_back("sanitizer report");
                const std::vector<std::string> left = folderEntries(out);
                const bool finished = exited && code == 0;
                if (finished && !(entry.copy ? readsBack(output) : decodesCompletely(output)))
                    found.push_back("false Done");
                const size_t expected = finished ? 1 : 0;
                if (left.size() != expected) found.push_back("litter (" + std::to_string(left.size()) + " files)");
                for (const std::string& name : left) fs::remove(out / name);

                std::lock_guard lock(mutex);
                ++runs;
                if (finished) ++done;
                else if (code == 1) ++failed;
                for (const std::string& f : found) {
                    if (f == "hang") ++hangs;
                    else if (f.rfind("crash", 0) == 0) ++crashes;
                    else if (f == "sanitizer report") ++reports;
                    else if (f == "false Done") ++falseDone;
                    else ++litter;
                    findings.push_back(label + ": " + f + "\n" + errors.substr(0, 4000));
                }
                if (!found.empty() && keep) {
                    std::error_code ec;
                    fs::create_directories(keep, ec);
                    fs::copy_file(source, fs::path(keep) / ("mutant-" + std::to_string(index) + source.extension().string()),
                                  fs::copy_options::overwrite_existing, ec);
                }
                if (run.seconds > slowest) {
                    slowest = run.seconds;
                    slowestRun = label;
                }
            }
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    };
    std::vector<std::thread> workers;
    for (long j = 0; j < jobs; ++j) workers.emplace_back(work);
    for (std::thread& w : workers) w.join();

    std::printf("mutation fuzz: seed %u, mutants %ld-%ld, %d runs: %d Done, %d Fail; %d crashes, %d hangs, "
                "%d sanitizer reports, %d false Done, %d with litter; slowest run %.2f s (%s)\n",
                seed, from, from + mutants - 1, runs, done, failed, crashes, hangs, reports, falseDone, litter, slowest,
                slowestRun.c_str());
    for (const std::string& f : findings) ADD_FAILURE() << f;
}
