// Preview player: a demux thread feeds a video and an audio decode thread.
// Pictures are scaled down to preview size and handed to the FrameSink at
// their time; sound goes to SDL's queue. The picture follows the sound
// card's clock when there is one, else the system clock.
//
// Seeking is exact: the demuxer goes back to the key frame at or before the
// time asked for, and the video thread decodes from there, keeping only the
// last picture at or before that time. Every seek has a serial number; the
// packets read after it carry it, and whatever a thread holds of an older
// serial is dropped on sight, so the newest seek wins without waiting for
// the older ones to finish.
#include "engine/module/common/EngineThread.h"
#include "engine/module/Factories.h"
#include "engine/module/common/SourceInput.h"
#include "engine/module/common/SourceTimeline.h"
#include "engine/module/transcode/TranscodeKeep.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace clipvale::engine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMaxPictureWidth = 640;
constexpr int kMaxPictureHeight = 480;
// The demuxer reads ahead until every stream holds this many packets, or
// until the queues hold this many bytes in all.
constexpr size_t kEnoughPackets = 25;
constexpr int64_t kMaxQueuedBytes = 16 * 1024 * 1024;
// Sound handed to SDL ahead of the speaker.
constexpr double kAudioAheadSec = 0.2;
// A picture this late is skipped, unless nothing was shown for as long.
constexpr double kDropLateSec = 0.25;
// A timestamp jump beyond this restarts the clock instead of waiting.
constexpr double kMaxWaitSec = 5.0;
constexpr auto kPollSlice = std::chrono::milliseconds(10);
// Seeks that land on a key frame whose picture comes after the time asked
// for try again further back, this often.
constexpr int kSeekAttempts = 8;
// A demuxer that finds no key frame by itself (it seeks by bytes and the
// reader skips to the next key frame) is sent back this far, then twice as
// far at each try.
constexpr int64_t kSeekBackUs = 500'000;
// Pictures passed over after a seek while looking for a key frame.
constexpr int kMaxPicturesBeforeKey = 2000;

struct AudioOutput {
    std::mutex mutex;
    bool ready = false;
    // the dummy driver plays nothing and keeps no real time
    bool clockless = false;
};
AudioOutput& audioOutput()
{
    static AudioOutput output;
    return output;
}

double secondsOf(int64_t ts, AVRational timeBase)
{
    return (ts == AV_NOPTS_VALUE || timeBase.den <= 0) ? std::nan("") : ts * av_q2d(timeBase);
}

// One entry of a stream's packet queue. `packet` null and `flush` false:
// the end of the stream.
struct QueuedPacket {
    ff::PacketPtr packet;
    int serial = 0;          // the seek it was read after
    bool flush = false;      // a seek starts here: the decoder drops what it holds
    int64_t targetUs = 0;    // for a flush: the time sought
    bool step = false;       // for a flush: the seek is a step back
};

struct PacketQueue {
    std::deque<QueuedPacket> packets;
    int64_t bytes = 0;
};

struct SeekRequest {
    int64_t targetUs = 0;
    bool step = false;
};

// How a wait for a picture's time ended.
enum class Wait { Show, Step, Abandon, Stop };

// Hands one queued packet (null: drain) to the decoder and each frame it
// gives to onFrame, until one asks to stop or abandon. Nothing for a damaged
// packet, which is skipped; a failed drain still ends the stream.
template <class OnFrame>
std::optional<Wait> decodeQueued(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame, OnFrame& onFrame)
{
    int ret = avcodec_send_packet(codec, packet);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        return packet ? std::nullopt : std::optional<Wait>(Wait::Show);
    Wait outcome = Wait::Show;
    // AVERROR(EAGAIN) from receive: the decoder wants more input; other errors: nothing more here
    while ((ret = avcodec_receive_frame(codec, frame)) >= 0) {
        outcome = onFrame(frame);
        av_frame_unref(frame);
        if (outcome == Wait::Stop || outcome == Wait::Abandon) break;
    }
    return outcome;
}

// A decoded picture's time: on the clock (stream seconds) and as reported
// (microseconds from the source's start).
struct PictureTime {
    double pts = 0;
    int64_t us = 0;
};

// One opened file. Threads: the owner's (open, start, togglePause, seek,
// stepFrame, stopAndJoin, claimEnd, ended), plus the demux, video and audio
// threads it starts. Locks nest only as m_stateMutex > m_clockMutex >
// m_mutex; m_noticeMutex is taken alone. The sink and the listener are
// called with no lock held (deliverNotices; presentFrame from the video
// thread). Nothing thrown leaves a thread: an exception on a player thread
// (out of memory, a sink or listener that throws) ends the session as its
// end of file would, and the other threads follow the stop.
class Session {
public:
    Session(std::atomic<PlayerListener*>* listener, FrameSink* sink) : m_listener(listener), m_sink(sink)
    {
        m_interrupt.cancel = &m_stop;
    }

    ~Session()
    {
        stopAndJoin();
        if (m_audioDevice) SDL_CloseAudioDevice(m_audioDevice);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open(const std::string& fileName)
    {
        if (!openMediaInput(fileName, std::string(), m_interrupt, m_input)) return false;

        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            const AVStream* st = m_input->streams[i];
            if (m_videoIndex < 0 && isUsableVideo(st) && openDecoder(st, m_videoCodec, 2))
                m_videoIndex = static_cast<int>(i);
        }
        // The same track a conversion of this file takes.
        if (const int audio = chooseAudioStream(m_input.get());
            audio >= 0 && openDecoder(m_input->streams[audio], m_audioCodec, 1))
            m_audioIndex = audio;
        if (m_audioIndex >= 0 && !openAudioDevice()) {
            m_audioIndex = -1;  // no sound output: play the pictures alone
            m_audioCodec.reset();
        }
        if (m_videoIndex < 0 && m_audioIndex < 0) return false;

        m_startUs = m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time : 0;
        if (m_input->duration != AV_NOPTS_VALUE && m_input->duration > 0) {
            m_durationUs = m_input->duration;
        } else {
            const AVStream* st = m_input->streams[m_videoIndex >= 0 ? m_videoIndex : m_audioIndex];
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                m_durationUs = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
        }
        if (m_videoIndex >= 0) {
            const AVStream* st = m_input->streams[m_videoIndex];
            AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                        : st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0 && av_q2d(rate) <= 1000) m_frameDurationSec = 1.0 / av_q2d(rate);
        }
        return true;
    }

    void start(bool paused)
    {
        m_paused = paused;
        m_clockPaused = paused;
        if (m_audioDevice) SDL_PauseAudioDevice(m_audioDevice, paused ? 1 : 0);
        m_demuxThread = startEngineThread([this] { guarded<&Session::demuxLoop>(); });
        if (m_videoIndex >= 0) m_videoThread = startEngineThread([this] { guarded<&Session::videoLoop>(); });
        if (m_audioIndex >= 0) m_audioThread = startEngineThread([this] { guarded<&Session::audioLoop>(); });
    }

    TPlayerCounters counters() const
    {
        TPlayerCounters c;
        c.PicturesShown = m_picturesShown.load();
        c.PicturesDropped = m_picturesDropped.load();
        c.LateMaxUs = m_lateMaxUs.load();
        c.LateTotalUs = m_lateTotalUs.load();
        return c;
    }

    int64_t shownTimeUs() const { return m_shownUs.load(); }
    int64_t durationUs() const { return m_durationUs; }

    // Returns false when the session has already ended.
    bool togglePause()
    {
        if (!decidePause()) return false;
        deliverNotices();
        return true;
    }

    // Returns false when the session has already ended.
    bool seek(int64_t timeUs)
    {
        {
            std::lock_guard stateLock(m_stateMutex);
            if (m_ended) return false;
            std::lock_guard lock(m_mutex);
            // a seek replaces the steps still waiting
            m_stepTokens = 0;
            m_backStepsWaiting = 0;
            m_backStepInFlight = false;
            requestSeekLocked(timeUs, false);
        }
        m_cv.notify_all();
        return true;
    }

    // Returns false when the session has ended or has no picture.
    bool stepFrame(bool forward)
    {
        if (m_videoIndex < 0) return false;
        {
            std::lock_guard stateLock(m_stateMutex);
            if (m_ended) return false;
            if (!m_paused) {
                // the owner hears of the pause at once, in case no picture follows
                pauseLocked(true);
                queueNotice({psPause, false});
            }
            std::lock_guard lock(m_mutex);
            if (forward) {
                if (m_backStepsWaiting > 0) {
                    --m_backStepsWaiting;
                } else {
                    ++m_stepTokens;
                    // the sound stays where the pause left it
                    m_resyncOnResume = true;
                }
            } else if (m_stepTokens > 0) {
                --m_stepTokens;
            } else if (m_backStepInFlight) {
                ++m_backStepsWaiting;
            } else {
                requestBackStepLocked();
            }
        }
        m_cv.notify_all();
        deliverNotices();
        return true;
    }

    void stopAndJoin()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        for (std::thread* t : {&m_demuxThread, &m_videoThread, &m_audioThread})
            if (t->joinable()) t->join();
    }

    // Each session reports exactly one final state: its end or its stop.
    bool claimEnd(TPlayState finalState)
    {
        {
            std::lock_guard stateLock(m_stateMutex);
            if (m_ended) return false;
            m_ended = true;
            queueNotice({finalState, true});
        }
        deliverNotices();
        return true;
    }

    bool ended() const
    {
        std::lock_guard stateLock(m_stateMutex);
        return m_ended;
    }

    // Before the threads start: the opening notices.
    void announce(TPlayState state)
    {
        queueNotice({state, false});
        deliverNotices();
    }

private:
    struct Notice {
        TPlayState state;
        bool clearPicture;  // the sink shows the empty surface first
    };

    // Flips pause under the state lock; the notice is queued in the same
    // order as the decision.
    bool decidePause()
    {
        std::lock_guard stateLock(m_stateMutex);
        if (m_ended) return false;
        const bool pause = !m_paused.load();
        if (!pause) {
            std::lock_guard lock(m_mutex);
            m_stepTokens = 0;
            // Pictures stepped to while paused left the sound behind: play
            // on from the shown picture with the sound sought to it.
            if (m_resyncOnResume && m_shownUs.load() != kNoTimeValue) requestSeekLocked(m_shownUs.load(), false);
            m_resyncOnResume = false;
        }
        pauseLocked(pause);
        queueNotice({pause ? psPause : psResume, false});
        return true;
    }

    // Under m_stateMutex.
    void pauseLocked(bool pause)
    {
        {
            std::lock_guard clockLock(m_clockMutex);
            if (pause) {
                m_clockBasePts = externalClockLocked();
                m_clockPaused = true;
            } else {
                m_clockBaseWall = SteadyClock::now();
                m_clockPaused = false;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_paused = pause;
        }
        m_cv.notify_all();
        if (m_audioDevice) SDL_PauseAudioDevice(m_audioDevice, pause ? 1 : 0);
    }

    // Under m_mutex.
    void requestSeekLocked(int64_t targetUs, bool step)
    {
        m_seekRequest = SeekRequest{targetUs, step};
        ++m_serial;
    }

    // Under m_mutex: the picture before the shown one is the last one
    // before the shown one's time.
    void requestBackStepLocked()
    {
        const int64_t shownUs = m_shownUs.load();
        if (shownUs == kNoTimeValue) return;  // nothing shown yet: the first picture is on its way
        requestSeekLocked(shownUs - 1, true);
        m_backStepInFlight = true;
    }

    void queueNotice(Notice notice)
    {
        std::lock_guard lock(m_noticeMutex);
        m_notices.push_back(notice);
    }

    // A player thread's body; what it throws ends the session.
    template <void (Session::*loop)()>
    void guarded() noexcept
    {
        try {
            (this->*loop)();
        } catch (...) {
            endOnFailure();
        }
    }

    void endOnFailure() noexcept
    {
        try {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_cv.notify_all();
            claimEnd(psEnd);
        } catch (...) {
            // a mutex that cannot be taken: the stop flag alone ends the others
            m_stop = true;
        }
    }

    // Calls the sink and the listener with no lock held, in the order the
    // notices were queued. One thread delivers at a time; a thread that finds
    // another delivering leaves its notices to it. A notice whose receiver
    // throws is lost, never the ones after it.
    void deliverNotices()
    {
        {
            std::lock_guard lock(m_noticeMutex);
            if (m_delivering) return;
            m_delivering = true;
        }
        for (;;) {
            Notice notice;
            {
                std::lock_guard lock(m_noticeMutex);
                if (m_notices.empty()) {
                    m_delivering = false;
                    return;
                }
                notice = m_notices.front();
                m_notices.pop_front();
            }
            try {
                if (notice.clearPicture && m_sink) m_sink->clearFrame();
            } catch (...) {
            }
            try {
                if (PlayerListener* listener = m_listener->load()) listener->onState(notice.state);
            } catch (...) {
            }
        }
    }

    static bool openDecoder(const AVStream* st, ff::CodecContextPtr& out, int threadCount)
    {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return false;
        ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx) return false;
        int ret;
        if ((ret = avcodec_parameters_to_context(ctx.get(), st->codecpar)) < 0) return false;
        ctx->pkt_timebase = st->time_base;
        ctx->thread_count = threadCount;
        if ((ret = avcodec_open2(ctx.get(), codec, nullptr)) < 0) return false;
        out = std::move(ctx);
        return true;
    }

    bool openAudioDevice()
    {
        AudioOutput& output = audioOutput();
        {
            std::lock_guard lock(output.mutex);
            if (!output.ready) return false;
            m_audioClockless = output.clockless;
        }
        SDL_AudioSpec want{};
        want.freq = m_audioCodec->sample_rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(std::clamp(m_audioCodec->ch_layout.nb_channels, 1, 2));
        want.samples = 1024;
        want.callback = nullptr;  // fed through SDL_QueueAudio
        m_audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &m_audioSpec,
                                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (!m_audioDevice) return false;
        m_audioBytesPerSec = static_cast<double>(m_audioSpec.freq) * m_audioSpec.channels * 2;
        return m_audioBytesPerSec > 0;
    }

    int64_t usOf(int64_t ts, AVRational timeBase) const
    {
        return av_rescale_q(ts, timeBase, AV_TIME_BASE_Q) - m_startUs;
    }

    // ---- packet queues (all under m_mutex) ----

    bool queuesFullLocked() const
    {
        if (m_video.bytes + m_audio.bytes > kMaxQueuedBytes) return true;
        if (m_videoIndex >= 0 && m_video.packets.size() < kEnoughPackets) return false;
        if (m_audioIndex >= 0 && m_audio.packets.size() < kEnoughPackets) return false;
        return true;
    }

    // Both decoders have played out the stream of seek `serial`.
    bool finishedLocked(int serial) const
    {
        return (m_videoIndex < 0 || m_videoDoneSerial == serial) && (m_audioIndex < 0 || m_audioDoneSerial == serial);
    }

    static void pushLocked(PacketQueue& queue, QueuedPacket item)
    {
        queue.bytes += item.packet ? item.packet->size : 0;
        queue.packets.push_back(std::move(item));
    }

    void push(PacketQueue& queue, QueuedPacket item)
    {
        {
            std::lock_guard lock(m_mutex);
            pushLocked(queue, std::move(item));
        }
        m_cv.notify_all();
    }

    // false when stopping
    bool pop(PacketQueue& queue, QueuedPacket& item)
    {
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stop || !queue.packets.empty(); });
            if (m_stop) return false;
            item = std::move(queue.packets.front());
            queue.packets.pop_front();
            queue.bytes -= item.packet ? item.packet->size : 0;
        }
        m_cv.notify_all();
        return true;
    }

    // Waits one poll slice, or less when stopping or the state changes.
    void pause(std::chrono::milliseconds slice)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, slice, [&] { return m_stop.load(); });
    }

    bool seekAsked()
    {
        std::lock_guard lock(m_mutex);
        return m_seekRequest.has_value();
    }

    // ---- clock ----

    double externalClockLocked() const
    {
        if (m_clockPaused) return m_clockBasePts;
        return m_clockBasePts + std::chrono::duration<double>(SteadyClock::now() - m_clockBaseWall).count();
    }

    void rebaseLocked(double pts)
    {
        m_clockBasePts = pts;
        m_clockBaseWall = SteadyClock::now();
        m_clockStarted = true;
    }

    // Where playback stands, in stream seconds. The sound card's position
    // leads while sound of the newest seek is queued; the system clock
    // carries on from it otherwise (no sound yet, sound ended, dummy driver).
    double masterClock(double startPts)
    {
        std::lock_guard lock(m_clockMutex);
        if (m_audioDevice && !m_audioClockless && m_audioClockSerial.load() == m_serial.load()) {
            const double endPts = m_audioEndPts.load();
            const Uint32 queued = SDL_GetQueuedAudioSize(m_audioDevice);
            if (!std::isnan(endPts) && queued > 0) {
                const double deviceLatency = static_cast<double>(m_audioSpec.samples) / m_audioSpec.freq;
                const double pts = endPts - queued / m_audioBytesPerSec - deviceLatency;
                rebaseLocked(pts);
                return pts;
            }
        }
        if (!m_clockStarted) rebaseLocked(startPts);
        return externalClockLocked();
    }

    // The clock stands at a picture shown out of its turn (a seek or a step).
    void setClock(double pts)
    {
        std::lock_guard lock(m_clockMutex);
        rebaseLocked(pts);
        if (m_clockPaused) m_clockBasePts = pts;
    }

    // Sleeps until the clock reaches pts. While paused it waits, or lets the
    // picture through for a step (when `stepAllowed`). Abandon: a seek came.
    // `late` gets how far behind the clock the picture is.
    Wait waitUntil(double pts, double& late, int serial, bool stepAllowed)
    {
        for (;;) {
            if (m_stop) return Wait::Stop;
            if (m_serial != serial) return Wait::Abandon;
            if (m_paused) {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] {
                    return m_stop || !m_paused || m_serial != serial || (stepAllowed && m_stepTokens > 0);
                });
                if (m_stop || m_serial != serial || !m_paused) continue;
                --m_stepTokens;
                late = 0;
                return Wait::Step;
            }
            const double now = masterClock(pts);
            const double delay = pts - now;
            if (delay > kMaxWaitSec || delay < -kMaxWaitSec) {
                // broken timestamps: follow the pictures rather than stall
                std::lock_guard lock(m_clockMutex);
                rebaseLocked(pts);
                late = 0;
                return Wait::Show;
            }
            if (delay <= 0) {
                late = -delay;
                return Wait::Show;
            }
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, std::min(kPollSlice, std::chrono::milliseconds(static_cast<int>(delay * 1000) + 1)),
                          [&] { return m_stop || m_paused || m_serial != serial; });
        }
    }

    // ---- threads ----

    void demuxLoop()
    {
        ff::PacketPtr packet = ff::makePacket();
        if (!packet) throw std::bad_alloc();
        auto timeline = std::make_unique<SourceTimeline>(m_input.get());
        int serial = 0;
        bool atEnd = false;
        for (;;) {
            std::optional<SeekRequest> request;
            int requestSerial = 0;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] {
                    return m_stop || m_seekRequest || (atEnd ? finishedLocked(serial) : !queuesFullLocked());
                });
                if (m_stop) return;
                if (m_seekRequest) {
                    request = m_seekRequest;
                    m_seekRequest.reset();
                    requestSerial = m_serial;
                }
            }
            if (request) {
                seekInput(*request, requestSerial, timeline);
                serial = requestSerial;
                atEnd = false;
                continue;
            }
            if (atEnd) {
                // every picture shown: let the sound play out, unless a seek comes
                while (!m_stop && !seekAsked() && m_audioDevice && SDL_GetQueuedAudioSize(m_audioDevice) > 0)
                    pause(kPollSlice);
                if (m_stop) return;
                if (seekAsked()) continue;
                claimEnd(psEnd);
                return;
            }
            int ret = av_read_frame(m_input.get(), packet.get());
            if (ret == AVERROR(EAGAIN)) {
                pause(kPollSlice);
                continue;
            }
            if (ret < 0) {
                // end of file, or unreadable from here on: play what was read
                pushEnds(serial);
                atEnd = true;
                continue;
            }
            timeline->place(packet.get());
            PacketQueue* queue = queueOf(packet->stream_index);
            if (!queue) {
                av_packet_unref(packet.get());
                continue;
            }
            ff::PacketPtr owned = ff::makePacket();
            if (!owned) throw std::bad_alloc();
            av_packet_move_ref(owned.get(), packet.get());
            push(*queue, QueuedPacket{std::move(owned), serial});
        }
    }

    PacketQueue* queueOf(int streamIndex)
    {
        return streamIndex == m_videoIndex ? &m_video : streamIndex == m_audioIndex ? &m_audio : nullptr;
    }

    void pushEnds(int serial)
    {
        {
            std::lock_guard lock(m_mutex);
            pushLocked(m_video, QueuedPacket{nullptr, serial});
            pushLocked(m_audio, QueuedPacket{nullptr, serial});
        }
        m_cv.notify_all();
    }

    // Moves the input to the key frame whose picture is at or before the
    // time sought, and starts both queues over from there.
    void seekInput(const SeekRequest& request, int serial, std::unique_ptr<SourceTimeline>& timeline)
    {
        std::vector<ff::PacketPtr> held;
        seekToKeyFrame(request.targetUs, timeline, held);
        {
            std::lock_guard lock(m_mutex);
            for (PacketQueue* queue : {&m_video, &m_audio}) {
                queue->packets.clear();
                queue->bytes = 0;
                QueuedPacket flush;
                flush.serial = serial;
                flush.flush = true;
                flush.targetUs = request.targetUs;
                flush.step = request.step;
                pushLocked(*queue, std::move(flush));
            }
            for (ff::PacketPtr& packet : held)
                if (PacketQueue* queue = queueOf(packet->stream_index))
                    pushLocked(*queue, QueuedPacket{std::move(packet), serial});
        }
        m_cv.notify_all();
    }

    // `held` gets what was read from the seek point on. A container indexes
    // its key frames by decoding time, which for a stream with B-frames lies
    // before the picture's own: a key frame found for a time may show its
    // picture after that time, and then the key frame before it is needed.
    // A demuxer without an index lands near the time only, and the next key
    // frame can lie beyond it, or none come before the end: it goes back
    // further.
    void seekToKeyFrame(int64_t targetUs, std::unique_ptr<SourceTimeline>& timeline, std::vector<ff::PacketPtr>& held)
    {
        const int index = m_videoIndex >= 0 ? m_videoIndex : m_audioIndex;
        const AVStream* const st = m_input->streams[index];
        // the source's time, clamped so that the sums cannot overflow
        const int64_t sourceUs = std::clamp<int64_t>(targetUs, -(int64_t(1) << 52), int64_t(1) << 52) + m_startUs;
        const int64_t targetTs = av_rescale_q_rnd(sourceUs, AV_TIME_BASE_Q, st->time_base, AV_ROUND_DOWN);
        int64_t maxTs = targetTs;
        int64_t foundTs = AV_NOPTS_VALUE;  // the last seek that led to a key frame
        int64_t backTs = std::max<int64_t>(1, av_rescale_q(kSeekBackUs, AV_TIME_BASE_Q, st->time_base));
        for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
            held.clear();
            // a clock mended before says nothing of the place sought
            timeline = std::make_unique<SourceTimeline>(m_input.get());
            if (avformat_seek_file(m_input.get(), index, INT64_MIN, maxTs, maxTs, 0) < 0) break;
            if (m_videoIndex < 0) return;
            int64_t keyPts = AV_NOPTS_VALUE, keyDts = AV_NOPTS_VALUE;
            const KeyRead read = readToKeyFrame(*timeline, held, keyPts, keyDts);
            if (read == KeyRead::Stopped || read == KeyRead::OutOfReach) return;
            const bool lastAttempt = attempt + 1 == kSeekAttempts;
            int64_t earlier = maxTs - backTs;
            if (read == KeyRead::Found) {
                const int64_t keyTs = keyPts != AV_NOPTS_VALUE ? keyPts : keyDts;
                if (keyTs == AV_NOPTS_VALUE || keyTs <= targetTs) return;
                // the stream's first picture: there is none before it
                if (st->start_time != AV_NOPTS_VALUE && keyTs <= st->start_time) return;
                if (lastAttempt) return;  // the nearest there is
                foundTs = maxTs;
                const int64_t keyStart = (keyDts != AV_NOPTS_VALUE ? std::min(keyDts, keyTs) : keyTs) - 1;
                if (keyStart < maxTs) earlier = keyStart;
                else backTs *= 2;
            } else {
                // KeyRead::End: no key frame from here to the end
                if (lastAttempt) break;
                backTs *= 2;
            }
            maxTs = earlier;
        }
        held.clear();
        timeline = std::make_unique<SourceTimeline>(m_input.get());
        if (foundTs != AV_NOPTS_VALUE && avformat_seek_file(m_input.get(), index, INT64_MIN, foundTs, foundTs, 0) >= 0) {
            // nothing earlier was found: back to the key frame that was
            int64_t keyPts, keyDts;
            readToKeyFrame(*timeline, held, keyPts, keyDts);
            return;
        }
        // From the start; a file read as a stream that cannot go back plays
        // on from where it is, and its next picture is shown.
        avformat_seek_file(m_input.get(), -1, INT64_MIN, m_startUs, m_startUs, 0);
    }

    enum class KeyRead { Found, End, OutOfReach, Stopped };

    // Reads up to and including the first key picture, keeping the sound
    // read on the way. OutOfReach: no key frame among many pictures (the
    // last of them is kept, for a stream that flags none).
    KeyRead readToKeyFrame(SourceTimeline& timeline, std::vector<ff::PacketPtr>& held, int64_t& keyPts, int64_t& keyDts)
    {
        int passed = 0;
        for (;;) {
            if (m_stop) return KeyRead::Stopped;
            ff::PacketPtr packet = ff::makePacket();
            if (!packet) throw std::bad_alloc();
            const int ret = av_read_frame(m_input.get(), packet.get());
            if (ret == AVERROR(EAGAIN)) {
                pause(kPollSlice);
                continue;
            }
            if (ret < 0) return KeyRead::End;
            timeline.place(packet.get());
            if (packet->stream_index == m_videoIndex) {
                const bool key = packet->flags & AV_PKT_FLAG_KEY;
                if (!key && ++passed <= kMaxPicturesBeforeKey) continue;  // undecodable without its key frame
                keyPts = packet->pts;
                keyDts = packet->dts;
                held.push_back(std::move(packet));
                return key ? KeyRead::Found : KeyRead::OutOfReach;
            }
            if (packet->stream_index == m_audioIndex) held.push_back(std::move(packet));
        }
    }

    void videoLoop()
    {
        const AVRational timeBase = m_input->streams[m_videoIndex]->time_base;
        AVCodecContext* const codec = m_videoCodec.get();
        // a phone's clip is shown upright, as a conversion writes it
        const transcode::Orientation turn = transcode::displayOrientation(m_input->streams[m_videoIndex]);
        ff::SwsPtr scaler;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> turned;
        ff::FramePtr frame = ff::makeFrame();
        ff::FramePtr candidate = ff::makeFrame();  // while seeking: the last picture at or before the time sought
        if (!frame || !candidate) throw std::bad_alloc();
        PictureTime candidateTime;
        bool haveCandidate = false;
        PictureTime last;
        bool haveLast = false;
        auto lastShown = SteadyClock::time_point{};

        int serial = 0;
        // The first picture is shown at once, as a seek's: a file opened
        // paused shows it, and playback starts the clock from it.
        bool seeking = true;
        int64_t targetUs = std::numeric_limits<int64_t>::min();
        bool stepSeek = false;

        // Scales and shows one picture; false when the sink could not take it.
        auto show = [&](AVFrame* picture, const PictureTime& time) {
            int width = 0, height = 0, stride = 0;
            if (!scale(picture, turn.quarterTurn, scaler, pixels, width, height, stride)) return false;
            const uint8_t* shown = pixels.data();
            if (turn.turns()) {
                transcode::turnPicture(turn, pixels.data(), width, height, stride, turned, width, height, stride);
                shown = turned.data();
            }
            m_shownUs = time.us;
            ++m_picturesShown;
            if (m_sink) m_sink->presentFrame(shown, width, height, stride, time.us);
            return true;
        };
        // A picture shown out of its turn: the clock stands there now.
        auto showOutOfTurn = [&](AVFrame* picture, const PictureTime& time, bool step) {
            show(picture, time);
            lastShown = SteadyClock::now();
            setClock(time.pts);
            if (step) steppedTo(true);
        };

        auto onFrame = [&](AVFrame* decoded) -> Wait {
            PictureTime time;
            if (decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
                time.pts = secondsOf(decoded->best_effort_timestamp, timeBase);
                time.us = usOf(decoded->best_effort_timestamp, timeBase);
            } else if (haveLast) {
                time.pts = last.pts + m_frameDurationSec;
                time.us = last.us + static_cast<int64_t>(m_frameDurationSec * 1e6);
            } else {
                time.pts = secondsOf(m_startUs, AV_TIME_BASE_Q);
                time.us = 0;
            }
            last = time;
            haveLast = true;
            if (m_serial != serial) return Wait::Abandon;

            if (seeking) {
                if (time.us <= targetUs) {
                    av_frame_unref(candidate.get());
                    av_frame_move_ref(candidate.get(), decoded);
                    candidateTime = time;
                    haveCandidate = true;
                    return Wait::Show;
                }
                seeking = false;
                if (!haveCandidate) {
                    // nothing at or before the time sought: the first picture there is
                    showOutOfTurn(decoded, time, stepSeek);
                    return Wait::Show;
                }
                showOutOfTurn(candidate.get(), candidateTime, stepSeek);
                av_frame_unref(candidate.get());
                haveCandidate = false;
                // this picture comes next, in its turn
            }

            double late = 0;
            const Wait wait = waitUntil(time.pts, late, serial, true);
            if (wait == Wait::Stop || wait == Wait::Abandon) return wait;
            const auto now = SteadyClock::now();
            if (wait == Wait::Show && late > kDropLateSec &&
                now - lastShown < std::chrono::duration<double>(kDropLateSec)) {
                ++m_picturesDropped;
                return Wait::Show;
            }
            lastShown = now;
            const auto lateUs = static_cast<int64_t>(late * 1e6);
            m_lateTotalUs += lateUs;
            if (lateUs > m_lateMaxUs.load()) m_lateMaxUs = lateUs;  // this thread is the only writer
            if (wait == Wait::Step) {
                show(decoded, time);
                setClock(time.pts);
                steppedTo(false);
            } else {
                show(decoded, time);
            }
            return Wait::Show;
        };

        for (;;) {
            QueuedPacket item;
            if (!pop(m_video, item)) return;
            if (item.serial != m_serial) continue;  // a newer seek's flush is on its way
            if (item.flush) {
                avcodec_flush_buffers(codec);
                serial = item.serial;
                seeking = true;
                targetUs = item.targetUs;
                stepSeek = item.step;
                av_frame_unref(candidate.get());
                haveCandidate = false;
                haveLast = false;
                continue;
            }
            const std::optional<Wait> outcome = decodeQueued(codec, item.packet.get(), frame.get(), onFrame);
            if (!outcome) continue;  // damaged packet: skip it
            if (*outcome == Wait::Stop) return;
            if (*outcome == Wait::Abandon || item.packet) continue;

            // The end of the stream. A seek past the last picture shows the last one.
            if (seeking && haveCandidate) showOutOfTurn(candidate.get(), candidateTime, stepSeek);
            else if (seeking && stepSeek) steppedTo(true);  // nothing found: the step ends where it was
            av_frame_unref(candidate.get());
            haveCandidate = false;
            seeking = false;
            // the last picture stays up for its own duration
            double late = 0;
            if (haveLast && waitUntil(last.pts + m_frameDurationSec, late, serial, false) != Wait::Show) continue;
            {
                std::lock_guard lock(m_mutex);
                m_videoDoneSerial = serial;
            }
            m_cv.notify_all();
        }
    }

    // After a picture a step showed: the owner hears of it, and the next
    // step back waiting, if any, starts from it.
    void steppedTo(bool bySeek)
    {
        {
            std::lock_guard stateLock(m_stateMutex);
            if (m_ended) return;
            {
                std::lock_guard lock(m_mutex);
                if (bySeek) {
                    m_backStepInFlight = false;
                    if (m_backStepsWaiting > 0) {
                        --m_backStepsWaiting;
                        requestBackStepLocked();
                    }
                }
            }
            queueNotice({psStep, false});
        }
        m_cv.notify_all();
        deliverNotices();
    }

    // Converts to 32-bit RGB, square pixels, at most preview size once
    // turned upright (a quarter turn swaps the limits of the stored picture).
    bool scale(const AVFrame* frame, bool quarterTurn, ff::SwsPtr& scaler, std::vector<uint8_t>& pixels, int& width,
               int& height, int& stride)
    {
        const double maxWidth = quarterTurn ? kMaxPictureHeight : kMaxPictureWidth;
        const double maxHeight = quarterTurn ? kMaxPictureWidth : kMaxPictureHeight;
        if (frame->width <= 0 || frame->height <= 0 || frame->format < 0) return false;
        AVRational sar = frame->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0) sar = m_input->streams[m_videoIndex]->sample_aspect_ratio;
        double displayWidth = frame->width;
        if (sar.num > 0 && sar.den > 0 && av_q2d(sar) > 0.01 && av_q2d(sar) < 100) displayWidth *= av_q2d(sar);
        const double fit = std::min({1.0, maxWidth / displayWidth, maxHeight / frame->height});
        width = std::max(1, static_cast<int>(std::lround(displayWidth * fit)));
        height = std::max(1, static_cast<int>(std::lround(frame->height * fit)));
        stride = FFALIGN(width * 4, 64);

        SwsContext* ctx = sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), width, height,
                                               AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        scaler.reset(ctx);
        if (!ctx) return false;
        pixels.resize(static_cast<size_t>(stride) * height);
        uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {stride, 0, 0, 0};
        return sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, dst, dstStride) == height;
    }

    void audioLoop()
    {
        const AVRational timeBase = m_input->streams[m_audioIndex]->time_base;
        AVCodecContext* const codec = m_audioCodec.get();
        ff::SwrPtr resampler;
        ff::ChannelLayout inLayout;
        int inFormat = -1, inRate = 0;
        ff::ChannelLayout outLayout;
        outLayout.setDefault(m_audioSpec.channels);
        std::vector<uint8_t> buffer;
        const double aheadBytes = std::max(kAudioAheadSec * m_audioBytesPerSec, 4.0 * m_audioSpec.size);
        ff::FramePtr frame = ff::makeFrame();
        if (!frame) throw std::bad_alloc();
        int serial = 0;
        int64_t playFromUs = std::numeric_limits<int64_t>::min();  // after a seek: the time sought

        auto onFrame = [&](AVFrame* decoded) -> Wait {
            if (m_serial != serial) return Wait::Abandon;
            if (decoded->nb_samples <= 0 || decoded->sample_rate <= 0) return Wait::Show;
            const double lengthSec = static_cast<double>(decoded->nb_samples) / decoded->sample_rate;
            if (decoded->best_effort_timestamp != AV_NOPTS_VALUE &&
                usOf(decoded->best_effort_timestamp, timeBase) + static_cast<int64_t>(lengthSec * 1e6) <= playFromUs)
                return Wait::Show;  // sound from before the time sought
            ff::ChannelLayout layout;
            if (av_channel_layout_check(&decoded->ch_layout) && decoded->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
                if (layout.copyFrom(decoded->ch_layout) < 0) return Wait::Show;
            } else {
                layout.setDefault(std::max(1, decoded->ch_layout.nb_channels));
            }
            if (!resampler || decoded->format != inFormat || decoded->sample_rate != inRate ||
                av_channel_layout_compare(layout.address(), inLayout.address()) != 0) {
                SwrContext* raw = nullptr;
                int ret = swr_alloc_set_opts2(&raw, outLayout.address(), AV_SAMPLE_FMT_S16, m_audioSpec.freq,
                                              layout.address(), static_cast<AVSampleFormat>(decoded->format),
                                              decoded->sample_rate, 0, nullptr);
                resampler.reset(raw);
                if (ret < 0 || (ret = swr_init(resampler.get())) < 0) {
                    resampler.reset();
                    return Wait::Show;
                }
                if (inLayout.copyFrom(layout.get()) < 0) {
                    resampler.reset();  // compared again on the next frame
                    return Wait::Show;
                }
                inFormat = decoded->format;
                inRate = decoded->sample_rate;
            }

            const int capacity = swr_get_out_samples(resampler.get(), decoded->nb_samples);
            if (capacity <= 0) return Wait::Show;
            buffer.resize(static_cast<size_t>(capacity) * m_audioSpec.channels * 2);
            uint8_t* out = buffer.data();
            const int converted = swr_convert(resampler.get(), &out, capacity,
                                              (const uint8_t**)decoded->extended_data, decoded->nb_samples);
            if (converted <= 0) return Wait::Show;

            for (;;) {
                std::unique_lock lock(m_mutex);
                if (m_stop) return Wait::Stop;
                if (m_serial != serial) return Wait::Abandon;
                if (m_paused) {
                    m_cv.wait(lock, [&] { return m_stop || !m_paused || m_serial != serial; });
                    continue;
                }
                if (SDL_GetQueuedAudioSize(m_audioDevice) <= aheadBytes) break;
                m_cv.wait_for(lock, kPollSlice, [&] { return m_stop || m_paused || m_serial != serial; });
            }
            if (SDL_QueueAudio(m_audioDevice, buffer.data(), static_cast<Uint32>(converted) * m_audioSpec.channels * 2) != 0)
                return Wait::Show;

            const double startPts = secondsOf(decoded->best_effort_timestamp, timeBase);
            const double previousEnd = m_audioEndPts.load();
            m_audioEndPts = std::isnan(startPts) ? (std::isnan(previousEnd) ? 0.0 : previousEnd) + lengthSec
                                                 : startPts + lengthSec;
            return Wait::Show;
        };

        for (;;) {
            QueuedPacket item;
            if (!pop(m_audio, item)) return;
            if (item.serial != m_serial) continue;
            if (item.flush) {
                avcodec_flush_buffers(codec);
                serial = item.serial;
                playFromUs = item.targetUs;
                // what was queued for the speaker belongs to the old place
                SDL_ClearQueuedAudio(m_audioDevice);
                m_audioEndPts = std::numeric_limits<double>::quiet_NaN();
                m_audioClockSerial = serial;
                continue;
            }
            const std::optional<Wait> outcome = decodeQueued(codec, item.packet.get(), frame.get(), onFrame);
            if (!outcome) continue;  // damaged packet: skip it
            if (*outcome == Wait::Stop) return;
            if (*outcome == Wait::Abandon || item.packet) continue;
            {
                std::lock_guard lock(m_mutex);
                m_audioDoneSerial = serial;
            }
            m_cv.notify_all();
        }
    }

    std::atomic<PlayerListener*>* m_listener;
    FrameSink* m_sink;

    // declared before m_input: the context's interrupt callback points here
    std::atomic<bool> m_stop{false};
    InputInterrupt m_interrupt;
    ff::InputContextPtr m_input;
    ff::CodecContextPtr m_videoCodec;
    ff::CodecContextPtr m_audioCodec;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    double m_frameDurationSec = 1.0 / 25;
    int64_t m_startUs = 0;                   // the container's start, where reported times count from
    int64_t m_durationUs = kNoTimeValue;

    SDL_AudioDeviceID m_audioDevice = 0;
    SDL_AudioSpec m_audioSpec{};
    double m_audioBytesPerSec = 0;
    bool m_audioClockless = true;
    std::atomic<double> m_audioEndPts{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<int> m_audioClockSerial{0};  // the seek the queued sound belongs to

    // queues, pause, seeks, steps and the done marks
    std::mutex m_mutex;
    std::condition_variable m_cv;
    PacketQueue m_video;
    PacketQueue m_audio;
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_serial{0};            // the newest seek asked for; written under m_mutex
    std::optional<SeekRequest> m_seekRequest;  // for the demuxer
    int m_stepTokens = 0;                    // pictures let through while paused
    int m_backStepsWaiting = 0;              // steps back asked for while one is on its way
    bool m_backStepInFlight = false;
    bool m_resyncOnResume = false;
    int m_videoDoneSerial = -1;              // the seek whose stream each decoder has played out
    int m_audioDoneSerial = -1;

    // written by the video thread only, read by the owner
    std::atomic<int64_t> m_picturesShown{0}, m_picturesDropped{0}, m_lateMaxUs{0}, m_lateTotalUs{0};
    std::atomic<int64_t> m_shownUs{kNoTimeValue};

    // the system clock, in stream seconds
    std::mutex m_clockMutex;
    bool m_clockStarted = false;
    bool m_clockPaused = false;
    double m_clockBasePts = 0;
    SteadyClock::time_point m_clockBaseWall{};

    // final state reported (end or stop); also orders pause notices before it
    mutable std::mutex m_stateMutex;
    bool m_ended = false;

    // notices waiting to be delivered, outside every other lock
    std::mutex m_noticeMutex;
    std::deque<Notice> m_notices;
    bool m_delivering = false;

    std::thread m_demuxThread;
    std::thread m_videoThread;
    std::thread m_audioThread;
};

// Owner thread only; each open() makes a new Session and ends the last one.
class FfmpegPlayer final : public Player {
public:
    ~FfmpegPlayer() override { endSession(); }

    void setListener(PlayerListener* listener) override { m_listener = listener; }

    bool open(const std::string& fileName, FrameSink* sink, bool paused) override
    {
        endSession();
        m_lastCounters = {};
        try {
            auto session = std::make_unique<Session>(&m_listener, sink);
            if (!session->open(fileName)) return false;
            m_session = std::move(session);
            m_session->announce(psPlay);
            if (paused) m_session->announce(psPause);
            m_session->start(paused);
            return true;
        } catch (...) {
            // no thread or memory to play with: end what began, report failure
            endSession();
            return false;
        }
    }

    void togglePause() override
    {
        if (m_session) m_session->togglePause();
    }

    bool seek(int64_t timeUs) override { return m_session && m_session->seek(timeUs); }

    bool stepFrame(bool forward) override { return m_session && m_session->stepFrame(forward); }

    int64_t shownTimeUs() const override { return m_session ? m_session->shownTimeUs() : kNoTimeValue; }

    int64_t durationUs() const override { return m_session ? m_session->durationUs() : kNoTimeValue; }

    // Always waits: the threads notice the stop within a poll slice.
    void stop(bool /*waitForStop*/) override { endSession(); }

    bool isPlaying() const override { return m_session && !m_session->ended(); }

    TPlayerCounters counters() const override { return m_session ? m_session->counters() : m_lastCounters; }

private:
    void endSession()
    {
        if (!m_session) return;
        m_session->stopAndJoin();
        m_session->claimEnd(psStop);
        m_lastCounters = m_session->counters();
        m_session.reset();
    }

    std::atomic<PlayerListener*> m_listener{nullptr};
    std::unique_ptr<Session> m_session;
    TPlayerCounters m_lastCounters;  // of the session that ended last
};

}  // namespace

bool initPlayerAudio()
{
    AudioOutput& output = audioOutput();
    std::lock_guard lock(output.mutex);
    if (output.ready) return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        // No sound server or card: the pictures can still play.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    output.clockless = !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0;
    output.ready = true;
    return true;
}

std::unique_ptr<Player> createFfmpegPlayer() { return std::make_unique<FfmpegPlayer>(); }

}  // namespace clipvale::engine
