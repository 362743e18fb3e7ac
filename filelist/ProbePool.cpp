/*
 * Probes files on several threads and hands the results out in the order of the paths. Workers
 * claim positions one after another under the mutex, probe without it and store each result in the
 * slot of its position. next() waits for the slot that is due, empties it and so lets the workers
 * move on.
 */
#include "filelist/ProbePool.h"

#include "convert/CpuBudget.h"

#include <algorithm>
#include <chrono>

namespace {

ProbedFile probeOne(clipvale::engine::Prober* prober, const QByteArray& path)
{
    ProbedFile probed;
    probed.path = path;
    // taken before the probe: a change while probing shows at the job
    probed.facts.identity = convert::fileIdentityOf(path);
    if (!prober) {
        probed.error = QStringLiteral("The engine is not loaded.");
        return probed;
    }
    TFailure failure;
    if (!prober->loadFile(path.toStdString(), std::string(), failure)) {
        probed.error = QString::fromStdString(failure.Text);
        return probed;
    }
    probed.loaded = true;
    prober->readVideoStreamInfo(prober->firstVideoStreamIndex(), probed.video);
    convert::ProbedSource& source = probed.facts.source;
    source.probed = true;
    source.width = probed.video.Width;
    source.height = probed.video.Height;
    source.hasAudio = prober->firstAudioStreamIndex() != -1;
    source.frameRate = probed.video.FrameRate;
    TFileStreamInfo file;
    // Without a known duration both fields keep their defaults, and the file still counts as
    // loaded.
    if (prober->getFileStreamInfo(file) && file.Duration != kNoTimeValue) {
        probed.facts.durationUs = file.Duration;
        source.durationUs = file.Duration;
    }
    return probed;
}

}  // namespace

ProbePool::ProbePool(QList<QByteArray> paths, ProberFactory factory, int threads)
    : m_paths(std::move(paths)), m_results(size_t(m_paths.size()))
{
    if (threads <= 0) threads = convert::usableCpuCount();
    // With no paths no worker starts, and atEnd() is true from the outset.
    threads = std::min(threads, total());
    m_workers.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i) m_workers.emplace_back([this, factory] { work(factory); });
}

ProbePool::~ProbePool()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so that a worker about to wait cannot miss it.
        m_stopping = true;
    }
    m_room.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void ProbePool::work(const ProberFactory& factory)
{
    std::unique_ptr<clipvale::engine::Prober> prober;
    try {
        if (factory) prober = factory();
    } catch (...) {
        // no prober: this worker's files fail with the engine's reason
    }
    std::unique_lock lock(m_mutex);
    while (true) {
        // With nothing taken yet, positions 0 to 255 may be claimed; the next claim waits until
        // one result has been taken.
        m_room.wait(lock, [this] { return m_stopping || m_claimed >= total() || m_claimed < m_takenShared + kMostAhead; });
        if (m_stopping || m_claimed >= total()) return;
        const int index = m_claimed++;
        lock.unlock();
        ProbedFile probed;
        try {
            probed = probeOne(prober.get(), m_paths[index]);
        } catch (...) {
            // Starts afresh, so nothing half filled remains. The slot must be filled even on
            // failure, or the consumer would wait for it forever.
            probed = ProbedFile{};
            probed.path = m_paths[index];
            probed.error = QStringLiteral("Out of memory");
        }
        lock.lock();
        m_results[size_t(index)] = std::move(probed);
        // only the result the consumer waits for is worth waking it for
        if (index == m_takenShared) m_ready.notify_one();
    }
}

bool ProbePool::next(ProbedFile& out, int waitMs)
{
    if (atEnd()) return false;
    std::unique_lock lock(m_mutex);
    // The reference outlasts the wait because the vector is never resized.
    std::optional<ProbedFile>& slot = m_results[size_t(m_taken)];
    const auto arrived = [&slot] { return slot.has_value(); };
    if (waitMs < 0)
        m_ready.wait(lock, arrived);
    else if (!m_ready.wait_for(lock, std::chrono::milliseconds(waitMs), arrived))
        return false;
    out = std::move(*slot);
    slot.reset();
    m_takenShared = ++m_taken;
    // Workers wait for room only at the limit, so only leaving it needs a wake-up: 256 claimed and
    // 1 now taken gives 256 == 1 - 1 + 256.
    const bool wakeWorkers = m_claimed < total() && m_claimed == m_taken - 1 + kMostAhead;
    lock.unlock();
    if (wakeWorkers) m_room.notify_all();
    return true;
}
