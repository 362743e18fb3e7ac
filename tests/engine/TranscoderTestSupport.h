// Runs conversions through the real transcoder and records its notices.
#pragma once

#include "engine/EngineApi.h"
#include "engine/module/Factories.h"
#include "tests/engine/EngineTestSupport.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// Notices as they arrive on the worker thread.
class NoticeRecorder final : public clipvale::engine::TranscodeListener {
public:
    void onProgress(const TProgressInfo& info) override
    {
        // Notices arrive on the worker's thread while the test's thread waits or reads, so each
        // list is changed under the lock. `events` keeps both kinds in one sequence, for tests
        // that check their order.
        std::lock_guard lock(m_mutex);
        progress.push_back(info);
        events.push_back("progress " + std::to_string(info.TaskIndex));
        m_changed.notify_all();
    }
    void onTerminate(const TTerminateInfo& info) override
    {
        std::lock_guard lock(m_mutex);
        terminates.push_back(info);
        events.push_back("terminate " + std::to_string(info.TaskIndex));
        // Asked from inside the notice and with the lock held, so the watched transcoder must be
        // able to answer without delivering another notice first.
        if (watched) workingAtTerminate.push_back(watched->isWorking());
        // Tasks have indexes from 0 up; a negative one ends the whole run. Only that notice
        // releases `waitDone()`, not the end of a single task.
        if (info.TaskIndex < 0) m_done = true;
        m_changed.notify_all();
    }

    // A guard against hangs, not a measure of speed.
    bool waitDone(std::chrono::seconds limit = std::chrono::seconds(300))
    {
        std::unique_lock lock(m_mutex);
        // Returns false when the limit passes. A run that ended before the call is noticed at
        // once, because the condition is tested before waiting.
        return m_changed.wait_for(lock, limit, [this] { return m_done; });
    }
    bool waitForProgress(size_t count, std::chrono::seconds limit = std::chrono::seconds(300))
    {
        std::unique_lock lock(m_mutex);
        // The end of the run also wakes this wait, so a run with too few notices does not sit out
        // the limit. The count is then tested again and gives false.
        return m_changed.wait_for(lock, limit, [&] { return progress.size() >= count || m_done; }) &&
               progress.size() >= count;
    }
    size_t progressCount()
    {
        std::lock_guard lock(m_mutex);
        return progress.size();
    }
    bool done()
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

    // Tests read these lists without the lock, which is sound only once the run is over; while it
    // goes on, use `progressCount()`.
    std::vector<TProgressInfo> progress;
    std::vector<TTerminateInfo> terminates;
    std::vector<std::string> events;
    // when set: whether it still called itself busy at each end notice
    const clipvale::engine::Transcoder* watched = nullptr;
    // Stays empty unless `watched` is set. Set it before the start, and the entries match
    // `terminates` one for one.
    std::vector<bool> workingAtTerminate;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

inline TOutputOptions outputOptions(const std::function<void(TOutputOptions&)>& setup = {})
{
    TOutputOptions options;
    // Calling an empty `std::function` throws, so the default of no setup has to be tested for.
    if (setup) setup(options);
    return options;
}

// Filled step by step: a conversion that stops early leaves the later fields at their defaults,
// which `succeeded()` reads as failure.
struct Conversion {
    bool added = false;
    bool accepted = false;
    std::string error;
    TTerminateInfo result;  // the task's own notice
};

// One task, start to end, through a fresh transcoder.
inline Conversion convert(const std::string& input, const std::string& output, const TOutputOptions& options)
{
    // The level is global to FFmpeg and is not restored, so it stays quiet for the rest of the
    // process.
    av_log_set_level(AV_LOG_QUIET);
    Conversion conversion;
    auto transcoder = clipvale::engine::createFfmpegTranscoder();
    NoticeRecorder recorder;
    transcoder->setListener(&recorder);
    TInputOptions in;
    in.FileName = input;
    int task = addTask(*transcoder, input, in);
    conversion.added = task >= 0;
    if (!conversion.added) return conversion;
    TFailure refusal;
    conversion.accepted = transcoder->setOutputFile(task, output, options, refusal);
    conversion.error = refusal.Text;
    if (!conversion.accepted) return conversion;
    // `EXPECT` and not `ASSERT`, because gtest's `ASSERT` returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(transcoder->start(1));
    EXPECT_TRUE(recorder.waitDone()) << "conversion did not end: " << output;
    // The recorder is declared after the transcoder and so destroyed before it, while the
    // transcoder still has its address. The run must therefore be over before this function
    // returns.
    transcoder->stop(true);
    // The list also holds the notice for the whole run; only the one with this task's index is
    // kept. If none came, `result` keeps its defaults.
    for (const TTerminateInfo& t : recorder.terminates)
        if (t.TaskIndex == task) conversion.result = t;
    return conversion;
}

inline bool succeeded(const Conversion& c)
{
    return c.added && c.accepted && c.result.Finished && !c.result.Exception;
}

// Everything in a folder, hidden files included.
inline std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The file system returns entries in no fixed order; sorting lets tests compare against a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string readAll(const std::filesystem::path& file)
{
    std::string data;
    // A file that cannot be opened reads as empty, so a search in it fails instead of crashing.
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

inline void writeAll(const std::filesystem::path& file, const std::string& data)
{
    FILE* f = std::fopen(file.c_str(), "wb");
    // Needs a function returning void, and leaves only this one: the calling test goes on after
    // the failure.
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// The engine's driver, built beside the test.
inline std::filesystem::path driverPath()
{
    // Found from the running test's own path, so the working directory does not matter. `/proc`
    // ties this to Linux.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "clipvale-transcode";
}

struct DriverRun {
    bool ended = false;  // false: still running after the bound, then killed
    int status = 0;      // as waitpid gives it
    double seconds = 0;
};

// Runs the driver with `arguments` as a process of its own, its standard
// output to /dev/null and its standard error to `errorFile` (or to
// /dev/null). `signalAfterMs` >= 0 sends SIGTERM that long after the start;
// a driver still running after `bound` is killed.
inline DriverRun runDriverProcess(const std::vector<std::string>& arguments, std::chrono::seconds bound,
                                  const std::filesystem::path& errorFile = {}, int signalAfterMs = -1)
{
    const std::string driver = driverPath().string();
    // `execv` wants writable `char*`, hence the copies. `argv` points into them, so neither they
    // nor `name` may change once the pointers are taken.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    std::string name = "clipvale-transcode";
    argv.push_back(name.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    DriverRun run;
    // The arguments are all built before the fork. If other threads are running, the child may
    // call only async-signal-safe functions until it becomes the driver.
    const pid_t child = ::fork();
    // A failed fork looks like a driver that never ended, with a status and time of 0.
    if (child < 0) return run;
    // If the driver cannot be started, the child leaves with code 127 through `_exit`, which skips
    // the test program's own exit handlers. The parent sees a run that ended with that status.
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        const int errors = errorFile.empty() ? quiet : ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(quiet, 1);
        ::dup2(errors, 2);
        ::execv(driver.c_str(), argv.data());
        ::_exit(127);
    }
    // The delay counts towards `bound`, so it must be well below it, or the loop never polls. A
    // driver that ends early stays unreaped until then, so its process number cannot have passed
    // to another process when the signal is sent.
    if (signalAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(signalAfterMs));
        ::kill(child, SIGTERM);
    }
    while (std::chrono::steady_clock::now() - started < bound) {
        // `WNOHANG` returns 0 while the driver runs. Polling every 10 ms makes `seconds` coarse by
        // about that much.
        if (::waitpid(child, &run.status, WNOHANG) == child) {
            run.ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The second `waitpid` blocks until the killed child is gone, so no dead process is left
    // behind.
    if (!run.ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &run.status, 0);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

}  // namespace enginetest
