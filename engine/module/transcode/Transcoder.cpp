// The transcoder: a list of tasks run one after the other on a worker thread.
#include "engine/module/common/EngineThread.h"
#include "engine/module/Factories.h"
#include "engine/module/common/FailureReason.h"
#include "engine/module/transcode/TranscodeJob.h"
#include "engine/module/transcode/TranscodePlan.h"
#include "engine/module/transcode/TranscodeSource.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace clipvale::engine {

namespace {

using transcode::JobControl;

// Threads: the owner calls everything; the worker runs work() and reads
// m_tasks only while m_working, when the owner's calls leave the list alone.
// m_currentMutex guards the running task's control against pause, resume and
// stop from any thread; nothing is called out while it is held.
class FfmpegTranscoder final : public Transcoder {
public:
    // Blocks until the worker has left work(), because that thread uses the task list, the mutex
    // and the flags of this object up to its last step.
    ~FfmpegTranscoder() override { stop(true); }

    // Takes effect from the next notice. A notice whose pointer was already loaded still goes to
    // the old listener, which therefore has to outlive that call.
    void setListener(TranscodeListener* listener) override { m_listener = listener; }

    bool clearTasks() override
    {
        if (isWorking()) return false;
        m_tasks.clear();
        return true;
    }

    // Returns the new task's index, which is its position in the list (0 for the first), or -1
    // with `failure` filled. The task can't run until setOutputFile() has accepted an output for
    // it.
    int addTask(const std::string& fileName, const TInputOptions& /*options: nothing of them applies*/,
                TFailure& failure) override
    {
        if (isWorking()) {
            failure = {FailureKind::Other, "Cannot change a task while working."};
            return -1;
        }
        try {
            auto task = std::make_unique<Task>();
            task->inputName = fileName;
            m_tasks.push_back(std::move(task));
            return int(m_tasks.size()) - 1;
        } catch (...) {
            failure = failureOf(FailureKind::OutOfMemory);
            return -1;
        }
    }

    bool setOutputFile(int taskIndex, const std::string& fileName, const TOutputOptions& options,
                       TFailure& failure) override
    {
        if (isWorking()) {
            failure = {FailureKind::Other, "Cannot change a task while working."};
            return false;
        }
        if (taskIndex < 0 || taskIndex >= int(m_tasks.size())) {
            failure = {FailureKind::Other, "No such task"};
            return false;
        }
        try {
            std::string error;
            // Checked before anything is stored, so a refused output leaves the task's earlier one
            // in place.
            if (!transcode::validateOutput(fileName, options, error)) {
                failure = {FailureKind::Other, error};
                return false;
            }
            Task& task = *m_tasks[size_t(taskIndex)];
            task.outputName = fileName;
            task.outputOptions = options;
            // The name passed as an argument wins over whatever name the caller's options carried.
            task.outputOptions.FileName = fileName;
            // Set last: if a copy above throws on a new task, it still counts as having no output
            // and work() reports it so.
            task.hasOutput = true;
            return true;
        } catch (...) {
            return false;  // out of memory: refused
        }
    }

    bool removeTask(int taskIndex) override
    {
        if (isWorking() || taskIndex < 0 || taskIndex >= int(m_tasks.size())) return false;
        // Later tasks move down by one: after removing 1 of 0, 1, 2, the old task 2 answers to
        // index 1, in calls and in notices alike.
        m_tasks.erase(m_tasks.begin() + taskIndex);
        return true;
    }

    int taskCount() const override { return int(m_tasks.size()); }

    bool start(int /*threadCount: tasks run one at a time*/) override
    {
        if (isWorking() || m_tasks.empty()) return false;
        // A worker that has finished stays joinable, and assigning a new thread over a joinable
        // one would terminate the program.
        if (m_worker.joinable()) {
            if (m_worker.get_id() == std::this_thread::get_id()) return false;
            m_worker.join();
        }
        // Requests left from an earlier run, or a pause() made while idle, don't carry over into
        // this one.
        m_stopRequested = false;
        m_paused = false;
        // Set before the thread exists. Set afterwards, it could overwrite the false a very short
        // run had already stored, and the transcoder would look busy for good.
        m_working = true;
        try {
            m_worker = startEngineThread([this] { work(); });
        } catch (...) {
            m_working = false;  // no thread to be had: nothing runs
            return false;
        }
        return true;
    }

    void pause() override
    {
        std::lock_guard lock(m_currentMutex);
        // Kept besides the running task's own flag so that a pause falling between two tasks
        // reaches the next one, which copies it in work().
        m_paused = true;
        if (m_current) m_current->paused = true;
    }

    void resume() override
    {
        std::lock_guard lock(m_currentMutex);
        m_paused = false;
        if (m_current) m_current->paused = false;
    }

    void stop(bool waitForStop) override
    {
        {
            std::lock_guard lock(m_currentMutex);
            if (m_working) m_stopRequested = true;
            if (m_current) m_current->stopRequested = true;
        }
        // Joined after the lock is released, since work() needs that mutex to finish its task.
        // Called from a listener on the worker itself, this returns without waiting, as a thread
        // can't join itself.
        if (waitForStop && m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
    }

    bool isWorking() const override { return m_working; }

private:
    struct Task {
        std::string inputName;
        JobControl control;
        bool hasOutput = false;
        std::string outputName;
        TOutputOptions outputOptions;
    };

    void notifyTerminate(const TTerminateInfo& info)
    {
        if (TranscodeListener* listener = m_listener.load()) listener->onTerminate(info);
    }

    // With a listener set, a run over three tasks gives onTerminate for 0, 1, 2 and then -1 for
    // the whole list. After a stop the remaining tasks are still reported, but not run.
    void work()
    {
        for (size_t i = 0; i < m_tasks.size(); ++i) {
            Task& task = *m_tasks[i];
            TTerminateInfo info;
            info.TaskIndex = int(i);
            if (!task.hasOutput) {
                info.Exception = true;
                info.ExceptionMsg = "No output file";
                info.Failure = FailureKind::Other;
                notifyTerminate(info);
                continue;
            }
            {
                std::lock_guard lock(m_currentMutex);
                // The control lives as long as its task, so a second run of the same list would
                // otherwise start with the first run's state.
                task.control.aborted = false;
                task.control.stopRequested = m_stopRequested.load();
                task.control.paused = m_paused.load();
                // Published under the same lock as the copies above: a stop() or pause() comes
                // either before, and is copied, or after, and finds the control here.
                m_current = &task.control;
            }
            if (!task.control.stopRequested) {
                const int taskIndex = int(i);
                transcode::ProgressFn progress = [this, taskIndex](const TProgressInfo& p) {
                    TProgressInfo copy = p;
                    // runJob() isn't given the task's place in the list, so it is filled in here.
                    copy.TaskIndex = taskIndex;
                    if (TranscodeListener* listener = m_listener.load()) listener->onProgress(copy);
                };
                try {
                    transcode::JobResult result = transcode::runJob(task.inputName,
                                                                    task.outputName, task.outputOptions,
                                                                    task.control, progress);
                    info.Finished = result.finished;
                    info.Exception = result.exception;
                    info.ExceptionMsg = result.message;
                    info.Failure = result.failure;
                    info.OutputFileName = result.outputName;
                    info.ExceptionDetail = result.detail;
                    info.Note = result.note;
                } catch (...) {
                    // out of memory or threads: this file fails, the worker goes on
                    info.Finished = false;
                    info.Exception = true;
                    info.ExceptionMsg = "Conversion failed";
                    info.Failure = FailureKind::Other;
                }
            }
            {
                std::lock_guard lock(m_currentMutex);
                m_current = nullptr;
            }
            // Sent with the mutex free, so the listener may call pause(), resume() or stop() from
            // inside the notice.
            notifyTerminate(info);
        }
        TTerminateInfo last;
        last.TaskIndex = -1;
        // False only when a stop was requested during the run. A failed task doesn't change it, so
        // a list with one failure and no stop still ends with true.
        last.Finished = !m_stopRequested;
        // Busy until the last notice is out: a new job can only begin after
        // it, so no notice of this run can be taken for one of the next.
        notifyTerminate(last);
        m_working = false;
    }

    std::vector<std::unique_ptr<Task>> m_tasks;
    std::atomic<TranscodeListener*> m_listener{nullptr};
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_paused{false};
    std::mutex m_currentMutex;
    // Points into a Task of m_tasks, which can't change while working; null between tasks. Guarded
    // by m_currentMutex.
    JobControl* m_current = nullptr;
    std::thread m_worker;
};

}  // namespace

std::unique_ptr<Transcoder> createFfmpegTranscoder() { return std::make_unique<FfmpegTranscoder>(); }

}  // namespace clipvale::engine
