// Probing the files being added, on worker threads: one per processor this
// process may use (never more than there are files), each with its own
// prober. The results come back strictly in the order of the paths given,
// whatever order the workers finish in, and the workers run ahead of the
// consumer by a bounded number of files only, so that a long list holds
// few results in memory at a time.
//
// The pool knows nothing of the list: the caller decides which paths are
// added and in what order, and what a result puts into a row. A path that
// is missing or no regular file costs its stat and nothing more.
//
// Threading: every member is for the thread that made the pool (the
// consumer). The prober factory is called on each worker thread as it
// starts, and the probers live and die on that thread. The destructor stops
// the workers and waits for the files they are probing.
#pragma once

#include "convert/SourceFacts.h"
#include "engine/EngineApi.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What probing one file learnt.
struct ProbedFile {
    QByteArray path;
    bool loaded = false;
    QString error;               // why it is no media, in a user's words (when !loaded)
    convert::SourceFacts facts;  // the file's identity is taken before the probe
    TVideoStreamInfo video;      // of the first video stream (-1 fields: none)
};

class ProbePool {
public:
    // Called once on each worker thread; null: the engine is missing, and
    // every file that thread takes fails with the engine's reason.
    using ProberFactory = std::function<std::unique_ptr<clipvale::engine::Prober>()>;

    // Starts probing at once. `threads` 0: one per usable processor.
    ProbePool(QList<QByteArray> paths, ProberFactory factory, int threads = 0);
    ~ProbePool();
    ProbePool(const ProbePool&) = delete;
    ProbePool& operator=(const ProbePool&) = delete;

    // The next file's result in order: waits for it up to `waitMs` (-1: as
    // long as it takes). False when it is not there yet, or when every
    // result has been taken (see atEnd).
    bool next(ProbedFile& out, int waitMs = -1);
    bool atEnd() const { return m_taken >= int(m_paths.size()); }
    int taken() const { return m_taken; }
    int total() const { return int(m_paths.size()); }
    int threads() const { return int(m_workers.size()); }

    // How far the workers may run ahead of the consumer.
    static constexpr int kMostAhead = 256;

private:
    void work(const ProberFactory& factory);

    const QList<QByteArray> m_paths;
    int m_taken = 0;  // the consumer's: results handed out so far

    std::mutex m_mutex;
    std::condition_variable m_ready;  // a result arrived: for the consumer
    std::condition_variable m_room;   // the consumer took one: for workers waiting to run ahead
    int m_claimed = 0;                // next path a worker takes (guarded)
    int m_takenShared = 0;            // m_taken as the workers see it (guarded)
    bool m_stopping = false;          // guarded
    std::vector<std::optional<ProbedFile>> m_results;  // by position; guarded
    std::vector<std::thread> m_workers;
};
