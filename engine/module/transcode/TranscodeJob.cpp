#include "engine/module/transcode/TranscodeJob.h"

#include "engine/module/common/EngineThread.h"
#include "engine/module/transcode/FrameQueue.h"
#include "engine/module/output/OutputCommit.h"
#include "engine/module/transcode/JoinedPieces.h"
#include "engine/module/transcode/SplitJob.h"
#include "engine/module/transcode/TranscodeEncode.h"
#include "engine/module/transcode/TranscodeFilters.h"
#include "engine/module/transcode/TranscodePlan.h"
#include "engine/module/transcode/TranscodeRemux.h"
#include "engine/module/transcode/TranscodeSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace clipvale::engine::transcode {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "01:02:03.040": a time as a note tells it.
std::string clockText(int64_t us)
{
    const int64_t ms = std::max<int64_t>(0, us + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

// A piece writes its picture alone; the join writes the sound and the rest.
TOutputOptions partOptions(const TOutputOptions& options, const JobPart& part)
{
    TOutputOptions o = options;
    o.SplitPieces = 0;
    if (part.kind == JobPart::Kind::Piece) {
        o.DisableAudio = true;
        o.LoudnessTarget = 0;
        o.CopyAllTracks = false;
        // a piece of the same source and settings is the same piece
        o.NoReplace = false;
    }
    return o;
}

class Job {
public:
    Job(std::string outputName, const TOutputOptions& options, const JobPart& part, JobControl& control,
        const ProgressFn& progress)
        : m_options(partOptions(options, part)), m_part(part), m_control(control), m_progress(progress),
          m_failure(control), m_commit(std::move(outputName), m_options.NoReplace, options.StaleAfterMinutes),
          m_queue(control),
          m_source(m_options, control, m_failure, m_notes),
          m_filters(m_options, m_plan, m_failure, m_queue), m_encode(m_options, m_plan, control, m_failure),
          m_remux(m_plan, m_failure)
    {
    }

    ~Job()
    {
        stopDecoding();
        m_encode.closeMuxer();
        m_commit.discard();
    }

    // The picture's clock for a split, from the conversion's own set-up.
    bool readClock(const std::string& inputName, const std::string& outputName, PictureClock& clock)
    {
        if (!m_source.open(inputName) || !planJob(m_source, outputName, m_options, m_plan, m_failure)) return false;
        if (!m_plan.video.active) return m_failure.fail("This conversion encodes no picture to split");
        m_plan.audio.active = false;
        if (!m_source.openDecoders(true, false) || !m_filters.build(m_source)) return false;
        const AVStream* st = m_source.stream(StreamKind::Video);
        clock.outputRate = m_filters.video().frameRate;
        clock.streamIndex = st->index;
        clock.streamTimeBase = st->time_base;
        const AVFormatContext* ic = m_source.input();
        clock.startOffset = ic->start_time != AV_NOPTS_VALUE ? av_rescale_q(ic->start_time, AV_TIME_BASE_Q, st->time_base) : 0;
        clock.durationUs = m_source.durationUs();
        return clock.outputRate.num > 0 && clock.outputRate.den > 0;
    }

    JobResult run(const std::string& inputName, const std::string& outputName)
    {
        JobResult result;
        const bool ok = m_source.open(inputName) &&
                        planJob(m_source, outputName, m_options, m_plan, m_failure) && cutCopyAtKeyFrame() &&
                        preparePart() &&
                        m_source.seekPiece() &&
                        measureSound(inputName) && copyStreams() &&
                        m_source.openDecoders(m_plan.video.active, m_plan.audio.active) && sourceOpened() &&
                        m_filters.build(m_source) && filtersBuilt() && m_encode.openEncoders(m_filters, m_source) &&
                        measuredSound() && m_commit.reserve(inputName, m_failure) && openPieces() &&
                        m_encode.openMuxer(m_source, m_remux, m_commit) &&
                        (copiesOnly() ? copyOnThisThread() : startDecoding() && convert()) && finishOutput();
        if (ok && !m_control.stopRequested) {
            result.finished = true;
            result.outputName = m_commit.writtenName();
            result.note = m_plan.loudness.note;
            for (const std::string& note : m_finishedNotes) result.note += (result.note.empty() ? "" : "\n") + note;
            if (const std::string kept = m_notes.text(); !kept.empty()) result.note += (result.note.empty() ? "" : "\n") + kept;
            return result;
        }
        stopDecoding();
        m_encode.closeMuxer();
        m_commit.discard();
        if (m_control.stopRequested) {
            result.message = "Stopped";
        } else {
            result.exception = true;
            result.message = m_failure.message();
            result.failure = m_failure.kind();
            result.detail = m_failure.detail();
            if (result.message.empty()) {
                result.message = "Conversion failed";
                result.failure = FailureKind::Other;
            }
        }
        return result;
    }

private:
    // Nothing to decode or encode: the packets go from the reader to the
    // muxer on this thread. A second thread would only cost a hand-over per
    // packet, with nothing to run beside the reading.
    bool copiesOnly() const
    {
        return !m_plan.copies.empty() && !m_plan.video.active && !m_plan.audio.active && !m_joining;
    }

    // A copied picture can only begin on a key frame: the whole cut (the
    // sound, subtitles and chapters with it) begins at the one at or before
    // the asked start, and the job says where.
    bool cutCopyAtKeyFrame()
    {
        const int64_t keyUs = m_source.cutKeyFrameUs();
        if (!m_plan.copiesMain(AVMEDIA_TYPE_VIDEO) || keyUs == kNoTimeValue) return true;
        if (m_options.TimeLength != kNoTimeValue && m_options.TimeLength >= 0)
            m_options.TimeLength += m_options.TimeStart - keyUs;
        m_options.TimeStart = keyUs;
        m_plan.notes.push_back("Cut starts at the key frame at " + clockText(keyUs));
        m_plan.totalDurationUs = m_source.durationUs();
        return true;
    }

    // What a piece or a join changes in the plan of a whole conversion.
    bool preparePart()
    {
        if (m_part.kind == JobPart::Kind::Whole) return true;
        if (!m_plan.video.active) return m_failure.fail("This conversion encodes no picture to split");
        if (m_part.kind == JobPart::Kind::Piece) {
            if (AVStream* audio = m_source.stream(StreamKind::Audio)) audio->discard = AVDISCARD_ALL;
            const AVOutputFormat* pieceFormat = av_guess_format("nut", nullptr, nullptr);
            if (!pieceFormat) return m_failure.fail("This FFmpeg cannot write pieces");
            m_encode.writePiece(pieceFormat);
            // Constant quality needs no history: the piece starts at its border.
            m_leadIn = !m_plan.video.constantQuality && m_part.piece.leadInFrame != INT64_MIN;
            m_source.readPiece(m_leadIn ? m_part.piece.leadInSeekPts : m_part.piece.seekPts, m_part.piece.readEndUs);
            return true;
        }
        // The join: the picture comes from the pieces, not the source.
        m_joinCodec = m_plan.video.encoder->id;
        m_plan.video.active = false;
        m_joining = true;
        if (AVStream* video = m_source.stream(StreamKind::Video)) video->discard = AVDISCARD_ALL;
        return true;
    }

    bool filtersBuilt()
    {
        if (m_plan.video.active) {
            m_pictureTimeBase = m_filters.video().timeBase;
            m_pictureRate = m_filters.video().frameRate;
        }
        if (m_plan.audio.active) m_soundTimeBase = m_filters.audio().timeBase;
        return true;
    }

    bool openPieces()
    {
        if (!m_joining) return true;
        m_joinPacket = ff::makePacket();
        if (!m_joinPacket) return m_failure.fail("Out of memory");
        if (!m_pieces.open(m_part.pieceFiles, m_joinCodec)) return false;
        m_encode.joinVideo(m_pieces.parameters(), m_pieces.timeBase(), m_pieces.encoderTimeBase(), m_pieces.frameRate());
        return true;
    }

    // The pieces' packets due by `untilUs` go to the muxer, so that the
    // picture and the sound reach it interleaved.
    bool writePieces(int64_t untilUs)
    {
        while (true) {
            int64_t dtsUs = 0;
            if (!m_pieces.peek(dtsUs)) return false;
            if (dtsUs == INT64_MAX || dtsUs > untilUs) return true;
            m_pieces.take(m_joinPacket.get());
            if (!m_encode.writeJoined(m_joinPacket.get())) return false;
        }
    }

    // A piece keeps only its own output frames; the first of them begins
    // a group of pictures whatever the encoder would have chosen.
    bool encodePiecePicture(AVFrame* frame)
    {
        const int64_t at = av_rescale_q_rnd(frame->pts, m_pictureTimeBase, av_inv_q(m_pictureRate),
                                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        const int64_t from = m_leadIn ? m_part.piece.leadInFrame : m_part.piece.firstFrame;
        if (at < from || (m_part.piece.endFrame >= 0 && at >= m_part.piece.endFrame)) return true;
        if (!m_encodingStarted) m_encode.setPieceOrigin(frame->pts);
        m_encodingStarted = true;
        if (!m_pieceStarted && at >= m_part.piece.firstFrame) {
            // the lead-in's packets end here: what comes before this picture is dropped
            m_encode.forceKeyFrame();
            m_encode.setPieceStart(frame->pts);
            m_pieceStarted = true;
        }
        return m_encode.encode(StreamKind::Video, frame);
    }

public:
    std::string failureMessage() const { return m_failure.message(); }

private:
    bool copyStreams()
    {
        if (m_plan.copies.empty()) return true;
        if (copiesOnly())
            m_source.copyStreams(m_plan.copies, m_direct);
        else
            m_source.copyStreams(m_plan.copies, m_queue);
        return true;
    }

    // The muxer's side of a copy on one thread.
    class DirectCopy final : public CopiedPacketTarget {
    public:
        explicit DirectCopy(Job& job) : m_job(job) {}
        bool sendPacket(AVPacket* packet) override
        {
            Job& job = m_job;
            if (!job.m_remux.write(job.m_encode.muxer(), packet)) return false;
            job.m_encode.writePendingSubtitles(job.positionUs());
            job.reportProgress(false);
            return true;
        }

    private:
        Job& m_job;
    };

    bool copyOnThisThread()
    {
        m_started = m_lastProgress = Clock::now();
        bool ok = false;
        try {
            ok = m_source.run(m_filters);  // no decoders: it only hands over copied packets
        } catch (...) {
            ok = m_failure.fail("Out of memory");
        }
        if (!ok || m_control.cancelled()) return false;
        if (!m_encode.finish(positionUs())) return false;
        reportProgress(true);
        return m_remux.everyStreamWritten();
    }

    // From here on, an error code is about what is being made, not the source.
    bool sourceOpened()
    {
        m_failure.setSide(reason::Side::Output);
        return true;
    }

    // A loudness target first takes a measuring pass over the sound (read
    // and measured only: far less work than the conversion, the more so
    // with pictures to encode). The row's progress gives it a share of the
    // total by that: 30 % of an audio-only job, 10 % of one with video.
    bool measureSound(const std::string& inputName)
    {
        if (m_options.LoudnessTarget >= 0) return true;
        // Copied packets cannot take a gain; measuring them would be wasted.
        const bool soundCopied = std::any_of(m_plan.copies.begin(), m_plan.copies.end(),
                                             [](const CopyPlan& c) { return c.type == AVMEDIA_TYPE_AUDIO; });
        if (soundCopied)
            m_plan.loudness.note = "The sound was copied, so its loudness was left as it is.";
        if (!m_plan.audio.active) return true;
        m_measureShare = m_plan.video.active ? 0.1 : 0.3;
        m_started = m_lastProgress = Clock::now();
        const MeasureProgressFn progress = [this](int64_t positionUs) {
            auto now = Clock::now();
            if (now - m_lastProgress < 500ms || !m_progress) return;
            m_lastProgress = now;
            TProgressInfo info;
            info.FrameNumber = m_plan.video.active ? 0 : -1;
            info.TotalDuration = m_plan.totalDurationUs;
            info.CurrentDuration = int64_t(std::clamp<int64_t>(positionUs, 0, info.TotalDuration) * m_measureShare);
            m_progress(info);
        };
        // A measuring pass that fails is held back until the conversion's own
        // set-up has run: sound the conversion cannot take (more channels than
        // its encoder has) must fail for that reason and class, as it does
        // without a loudness target, not for the measuring pass's.
        LoudnessMeasure measure;
        if (!measureLoudness(inputName, m_options, m_plan, LoudnessPlan{}, m_control, m_measureFailure, progress,
                             measure))
            return holdMeasureFailure();
        m_plan.loudness = planLoudness(measure, m_options.LoudnessTarget);
        // Checking a limited file again reports no progress: the row stays at
        // the measuring share meanwhile.
        constexpr int kMostChecks = 3;
        for (int check = 0; check < kMostChecks && m_plan.loudness.limit; ++check) {
            LoudnessMeasure limited;
            if (!measureLoudness(inputName, m_options, m_plan, m_plan.loudness, m_control, m_measureFailure, {},
                                 limited))
                return holdMeasureFailure();
            if (!correctForLimiting(m_plan.loudness, limited, m_options.LoudnessTarget)) break;
        }
        return !m_control.cancelled();
    }

    bool holdMeasureFailure()
    {
        if (m_control.cancelled()) return false;
        m_measureFailed = true;
        m_plan.loudness = LoudnessPlan{};
        return true;
    }

    // The conversion could be set up: a measuring pass that failed fails the job now.
    bool measuredSound()
    {
        if (!m_measureFailed) return true;
        const FailureKind kind = m_measureFailure.kind();
        if (kind == FailureKind::None) return m_failure.fail(FailureKind::SourceUnreadable);
        if (kind != FailureKind::Other) return m_failure.failBecause(kind, m_measureFailure.detail());
        return m_failure.fail(m_measureFailure.message());
    }

    // The output's own loudness, measured once: a miss beyond the bound is told.
    bool checkOutputLoudness(std::vector<std::string>& notes)
    {
        if (!m_plan.loudness.apply || m_options.LoudnessTarget >= 0 || m_options.AudioVolume == 0) return true;
        const double volumeDb =
            m_options.AudioVolume > 0 ? 20.0 * std::log10(m_options.AudioVolume / 256.0) : 0.0;
        JobFailure ignored(m_control);
        LoudnessMeasure output;
        if (!measureFileLoudness(m_commit.temporaryName(), m_control, ignored, output)) return !m_control.cancelled();
        if (std::string note = missedTargetNote(output, m_options.LoudnessTarget, volumeDb); !note.empty())
            notes.push_back(std::move(note));
        return true;
    }

    void reportProgress(bool force)
    {
        auto now = Clock::now();
        if (!force && now - m_lastProgress < 500ms) return;
        m_lastProgress = now;
        if (!m_progress) return;
        TProgressInfo info;
        info.FrameNumber = m_plan.video.active       ? m_encode.videoFramesEncoded()
                           : m_remux.copiesVideo() ? m_remux.videoPackets()
                                                   : -1;
        info.CurrentSize = m_encode.bytesWritten();
        info.CurrentDuration = positionUs();
        info.TotalDuration = m_plan.totalDurationUs;
        if (m_measureShare > 0 && info.TotalDuration > 0)
            info.CurrentDuration = int64_t(info.TotalDuration * m_measureShare +
                                           std::min(info.CurrentDuration, info.TotalDuration) * (1 - m_measureShare));
        double seconds = std::chrono::duration<double>(now - m_started).count();
        if (seconds > 0) {
            info.FPS = int(info.FrameNumber > 0 ? info.FrameNumber / seconds : 0);
            info.BitRate = info.CurrentDuration > 0 ? info.CurrentSize * 8.0 / (info.CurrentDuration / 1e6) : 0;
        }
        m_progress(info);
    }

    // Only now: until the header is written the calling thread still reads
    // the source's context and decoders, which the decoding thread changes.
    bool startDecoding()
    {
        m_started = m_lastProgress = Clock::now();
        m_decodeThread = startEngineThread([this] {
            try {
                if (m_source.run(m_filters)) m_queue.pushEnd();
            } catch (...) {
                m_control.aborted = true;  // the job fails with its default message
            }
        });
        return true;
    }

    void stopDecoding()
    {
        if (!m_decodeThread.joinable()) return;
        m_control.aborted = true;
        m_decodeThread.join();
    }

    // Encodes what the decoding thread hands over until both kinds are done.
    bool convert()
    {
        bool ok = true, ended = false;
        FrameQueue::Batch batch;
        while (ok && !ended) {
            FrameQueue::Pop got = m_queue.pop(batch);
            if (got == FrameQueue::Pop::Cancelled) {
                ok = false;
                break;
            }
            if (got == FrameQueue::Pop::Timeout && !m_control.waitWhilePaused()) {
                ok = false;  // stopped while paused with nothing queued
                break;
            }
            for (; ok && !batch.empty(); batch.pop_front()) {
                FrameQueue::Item& item = batch.front();
                if (item.end) {
                    ended = true;
                    break;
                }
                if (!m_control.waitWhilePaused()) {
                    ok = false;
                    break;
                }
                if (item.packet) {
                    ok = m_remux.write(m_encode.muxer(), item.packet.get());
                    m_encode.writePendingSubtitles(positionUs());
                } else if (m_part.kind == JobPart::Kind::Piece && item.kind == StreamKind::Video) {
                    ok = encodePiecePicture(item.frame.get());
                } else {
                    // a second of the picture ahead of the sound keeps the muxer's queue short
                    if (m_joining && item.kind == StreamKind::Audio && item.frame->pts != AV_NOPTS_VALUE)
                        ok = writePieces(av_rescale_q(item.frame->pts, m_soundTimeBase, AV_TIME_BASE_Q) + AV_TIME_BASE);
                    if (ok) ok = m_encode.encode(item.kind, item.frame.get());
                }
                m_queue.release(item);
                reportProgress(false);
            }
            if (got == FrameQueue::Pop::Timeout) reportProgress(false);
        }
        if (ok) ok = m_encode.drain();
        if (ok && m_joining) ok = writePieces(INT64_MAX);
        if (!ok) m_control.aborted = true;
        m_decodeThread.join();
        if (!ok || m_control.cancelled()) return false;
        if (!m_encode.finish(positionUs())) return false;
        reportProgress(true);
        return m_encode.everyStreamWritten() && m_remux.everyStreamWritten();
    }

    int64_t positionUs() const { return std::max(m_encode.positionUs(), m_remux.positionUs()); }

    // The written file must read back with the streams asked for before it
    // may take the output's name.
    bool finishOutput()
    {
        const bool closed = m_commit.close(m_encode.muxer(), m_failure);
        m_encode.closeMuxer();
        if (!closed) return false;
        // Everything the conversion held goes before the written file is
        // opened again, so that reading it back adds nothing to the peak.
        // (The queue's pool holds empty frames only: release() unrefs them.)
        m_encode.releaseEncoders();
        m_filters.release();
        std::vector<std::string> notes = m_plan.notes;
        const bool copyAsked = !m_plan.copies.empty() || m_plan.video.inPlaceOfCopy || m_plan.audio.inPlaceOfCopy;
        if (copyAsked && m_source.keep())
            notes.insert(notes.end(), m_source.keep()->notes().begin(), m_source.keep()->notes().end());
        m_source.close();
        WrittenOutput written{m_plan.video.active || m_joining || m_remux.copiesVideo(),
                              m_plan.audio.active || m_remux.copiesAudio(),
                              positionUs()};
        // A copy lasts as long as the source's packets say, to the frame.
        // (The source's own duration field cannot say it: Matroska's counts
        // from 0, not from where the streams start.)
        if (!m_plan.copies.empty()) {
            written.expectedDurationUs = positionUs();
            written.frameUs = m_plan.copyFrameUs;
            // a stream stored as it came is only known to be sound once decoded
            written.decodeFirstPackets = true;
        }
        if (!m_commit.verify(written, m_failure)) return false;
        if (!checkOutputLoudness(notes)) return false;
        m_finishedNotes = std::move(notes);
        if (m_control.stopRequested) return false;
        return m_commit.commit(m_failure);
    }

    // A copy: the stages keep references to it. Only cutCopyAtKeyFrame
    // changes it, before any stage reads the cut.
    TOutputOptions m_options;
    const JobPart m_part;
    JobControl& m_control;
    const ProgressFn& m_progress;
    JobFailure m_failure;
    JobFailure m_measureFailure{m_control};
    bool m_measureFailed = false;
    JobNotes m_notes;
    // Declared before the stages: the temporary file goes after the muxer
    // that writes it, and the frames in the queue after nothing needs them.
    OutputCommit m_commit;
    JobPlan m_plan;
    FrameQueue m_queue;
    SourceStage m_source;
    FilterStage m_filters;
    EncodeStage m_encode;
    RemuxStage m_remux;
    DirectCopy m_direct{*this};
    std::vector<std::string> m_finishedNotes;  // for the finished job's result
    std::thread m_decodeThread;
    Clock::time_point m_started, m_lastProgress;
    double m_measureShare = 0;  // of the progress, taken by the measuring pass
    // pieces and joins
    JoinedPieces m_pieces{m_control, m_failure};
    ff::PacketPtr m_joinPacket;
    AVCodecID m_joinCodec = AV_CODEC_ID_NONE;
    bool m_joining = false;
    bool m_pieceStarted = false;
    bool m_encodingStarted = false;
    bool m_leadIn = false;
    AVRational m_pictureTimeBase{0, 1}, m_pictureRate{0, 1}, m_soundTimeBase{0, 1};
};

}  // namespace

JobResult runJob(const std::string& inputName, const std::string& outputName,
                 const TOutputOptions& options, JobControl& control, const ProgressFn& progress)
{
    if (options.SplitPieces >= 2 || options.PieceCount >= 1 || options.JoinPiecesOnly) return runSplitJob(inputName, outputName, options, control, progress);
    return runJobPart(inputName, outputName, options, JobPart{}, control, progress);
}

JobResult runJobPart(const std::string& inputName, const std::string& outputName, const TOutputOptions& options,
                     const JobPart& part, JobControl& control, const ProgressFn& progress)
{
    Job job(outputName, options, part, control, progress);
    return job.run(inputName, outputName);
}

bool readPictureClock(const std::string& inputName, const std::string& outputName, const TOutputOptions& options,
                      JobControl& control, JobFailure& failure, PictureClock& clock)
{
    const ProgressFn none;
    Job job(outputName, options, JobPart{}, control, none);
    if (job.readClock(inputName, outputName, clock)) return true;
    failure.fail(job.failureMessage());
    return false;
}

}  // namespace clipvale::engine::transcode
