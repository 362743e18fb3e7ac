/*
 * Measures a sound's integrated loudness and true peak by decoding it through FFmpeg's ebur128
 * filter, and turns the figures into a gain that brings the sound to a target. measureLoudness
 * gives the figures that planLoudness makes into a LoudnessPlan, and loudnessFilters writes that
 * plan as filter text. The same text goes back into measureLoudness when a plan is applied, so a
 * limited result can be measured and handed to correctForLimiting, which may raise the gain for
 * another check. measureFileLoudness and missedTargetNote deal with a finished file: one measures
 * it, the other words a miss.
 */
#include "engine/module/transcode/TranscodeLoudness.h"

#include "engine/module/transcode/TranscodeFilters.h"
#include "engine/module/transcode/TranscodePlan.h"
#include "engine/module/transcode/TranscodeSource.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace clipvale::engine::transcode {

namespace {

// The limiter's ceiling on the oversampled signal sits a little under the
// true-peak ceiling: bringing the signal back to its rate rings slightly.
constexpr double kLimiterHeadroomDb = 0.2;
// The filter hands the true peak over rounded to three decimals (linear).
constexpr double kPeakRounding = 0.0005;

// The sign is printed for positive values too, so 31.46 with one decimal gives "+31.5".
std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

// Feeds decoded sound through the ebur128 filter and keeps its running
// figures; the last frame out carries the whole cut's.
class LoudnessMeter final : public DecodedFrameTarget {
public:
    // Both arguments are kept as references and must outlive the meter. An empty progress function
    // is fine, since sendFrame tests it before calling.
    LoudnessMeter(JobFailure& failure, const MeasureProgressFn& progress) : m_failure(failure), m_progress(progress) {}

    // `peakWithoutDc`: the true peak is read on a branch of its own after the
    // DC blocker, the loudness on the sound as it is (the blocker's settling
    // would count as sound, making a file of pure DC seem to hold some).
    bool build(const AVCodecContext* dec, AVRational timeBase, const std::string& shape, bool peakWithoutDc = false)
    {
        // The source filter's arguments below need all three values; av_get_sample_fmt_name
        // returns null for AV_SAMPLE_FMT_NONE, which must not reach the string.
        if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0 || dec->sample_fmt == AV_SAMPLE_FMT_NONE)
            return m_failure.fail("The source's sound format is unknown");
        m_timeBase = timeBase;
        ff::ChannelLayout layout;
        // An unspecified order gives only a channel count, so the default layout for that count is
        // taken, such as stereo for two.
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            layout.setDefault(dec->ch_layout.nb_channels);
        else if (int ret = layout.copyFrom(dec->ch_layout); ret < 0)
            return m_failure.fail("Cannot set up sound", ret);
        // The time base has to be the one the decoded frames count in, because sendFrame passes
        // their timestamps on unconverted.
        const std::string args = "time_base=" + std::to_string(timeBase.num) + "/" + std::to_string(timeBase.den) +
                                 ":sample_rate=" + std::to_string(dec->sample_rate) +
                                 ":sample_fmt=" + av_get_sample_fmt_name(dec->sample_fmt) +
                                 ":channel_layout=" + layout.describe();
        m_graph.reset(avfilter_graph_alloc());
        if (!m_graph) return m_failure.fail("Out of memory");
        int ret;
        // The third filter is created only for peakWithoutDc. Otherwise m_peakSink stays null,
        // which pull() takes to mean that one sink delivers both figures.
        if ((ret = avfilter_graph_create_filter(&m_source, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr,
                                                m_graph.get())) < 0 ||
            (ret = avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                                m_graph.get())) < 0 ||
            (peakWithoutDc && (ret = avfilter_graph_create_filter(&m_peakSink, avfilter_get_by_name("abuffersink"),
                                                                  "peak", nullptr, nullptr, m_graph.get())) < 0))
            return m_failure.fail("Cannot measure the sound's loudness", ret);
        // The names are seen from outside the chain: `outputs` is the source's open end, which
        // feeds the chain's "in", and `inputs` holds the sinks that its "out" and "peak" run into.
        ff::FilterInOutPtr outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
        if (!outputs || !inputs) return m_failure.fail("Out of memory");
        outputs->name = av_strdup("in");
        outputs->filter_ctx = m_source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_sink;
        if (peakWithoutDc) {
            inputs->next = avfilter_inout_alloc();
            if (!inputs->next) return m_failure.fail("Out of memory");
            inputs->next->name = av_strdup("peak");
            inputs->next->filter_ctx = m_peakSink;
        }
        // In the plain form the unlabelled ends are joined to "in" and "out" by default.
        // metadata=1 makes ebur128 attach its running figures to the frames, which is where read()
        // finds them.
        const std::string chain =
            peakWithoutDc ? "[in]" + shape + ",asplit[loud][dc];[loud]ebur128=metadata=1[out];[dc]" +
                                kDcBlockFilter + ",ebur128=peak=true:metadata=1[peak]"
                          : shape + ",ebur128=peak=true:metadata=1";
        // The parser takes both lists by pointer and may change or consume them. Ownership is let
        // go before the call and whatever remains is taken back after it, so it is freed on
        // failure too.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        ret = avfilter_graph_parse_ptr(m_graph.get(), chain.c_str(), &in, &out, nullptr);
        inputs.reset(in);
        outputs.reset(out);
        if (ret < 0 || (ret = avfilter_graph_config(m_graph.get(), nullptr)) < 0)
            return m_failure.fail("Cannot measure the sound's loudness", ret);
        m_frame = ff::makeFrame();
        if (!m_frame) return m_failure.fail("Out of memory");
        return true;
    }

    bool sendFrame(StreamKind kind, AVFrame* frame) override
    {
        if (kind != StreamKind::Audio) return true;
        // The timestamp is read before the frame is handed over, since with flags 0 the source
        // filter takes the frame's references and resets it. Progress is in microseconds: 48000 in
        // a 1/48000 time base reports 1000000.
        if (m_progress && frame->pts != AV_NOPTS_VALUE) m_progress(av_rescale_q(frame->pts, m_timeBase, AV_TIME_BASE_Q));
        int ret;
        if ((ret = av_buffersrc_add_frame_flags(m_source, frame, 0)) < 0)
            return m_failure.abort("Cannot measure the sound's loudness", ret);
        return pull();
    }

    bool sendEnd(StreamKind kind, int64_t endPts) override
    {
        if (kind != StreamKind::Audio) return true;
        int ret;
        // Closing the source flushes what the filters still hold; the pull that follows collects
        // those last frames, without which the figures would miss the end of the sound.
        if ((ret = av_buffersrc_close(m_source, endPts, AV_BUFFERSRC_FLAG_PUSH)) < 0)
            return m_failure.abort("Cannot measure the sound's loudness", ret);
        return pull();
    }

    LoudnessMeasure measure() const { return m_measure; }

private:
    bool pull()
    {
        // Both sinks are emptied after every push, so frames don't pile up on either branch.
        // EAGAIN only means that the sink needs more input, and is no failure.
        for (AVFilterContext* sink : {m_sink, m_peakSink}) {
            if (!sink) continue;
            while (true) {
                int ret = av_buffersink_get_frame(sink, m_frame.get());
                if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
                if (ret < 0) return m_failure.abort("Cannot measure the sound's loudness", ret);
                // With two sinks each supplies only its own figure: the peak must not come from
                // the branch that still has the DC offset, nor the loudness from the blocked one.
                read(m_frame->metadata, sink == m_peakSink || !m_peakSink, sink == m_sink);
                av_frame_unref(m_frame.get());
            }
        }
        return true;
    }

    // A key missing from a frame leaves the earlier figure in place.
    void read(const AVDictionary* metadata, bool peak, bool loudness)
    {
        if (const AVDictionaryEntry* e = loudness ? av_dict_get(metadata, "lavfi.r128.I", nullptr, 0) : nullptr) {
            const double lufs = std::strtod(e->value, nullptr);
            // Not-a-number, infinite and very low readings all become exactly kSilentLufs, which
            // planLoudness treats as silence because it asks for strictly more.
            m_measure.integratedLufs = std::isfinite(lufs) && lufs > kSilentLufs ? lufs : kSilentLufs;
        }
        if (const AVDictionaryEntry* e = peak ? av_dict_get(metadata, "lavfi.r128.true_peak", nullptr, 0) : nullptr) {
            // The figure is linear, with 1.0 as full scale: a reported 1.000 becomes
            // 20·log10(1.0005), about +0.004 dBTP. A peak of zero has no logarithm and is given as
            // -200.
            const double linear = std::strtod(e->value, nullptr);
            // rounded up, so that a peak is never taken for lower than it is
            m_measure.truePeakDbtp = linear > 0 ? 20.0 * std::log10(linear + kPeakRounding) : -200.0;
        }
    }

    JobFailure& m_failure;
    const MeasureProgressFn& m_progress;
    ff::FilterGraphPtr m_graph;
    AVFilterContext* m_source = nullptr;
    AVFilterContext* m_sink = nullptr;
    AVFilterContext* m_peakSink = nullptr;  // with the peak read after the DC blocker
    ff::FramePtr m_frame;
    AVRational m_timeBase{1, 1};
    LoudnessMeasure m_measure;
};

}  // namespace

// A target of zero or more means no normalizing and gives an empty plan. For a target of -16 and a
// sound at -23 LUFS the gain is +7 dB; a peak of -3 dBTP would then land at +4, and the limiter is
// asked for if that sum exceeds kPeakCeilingDbtp. Gains that lower the sound have no bound here.
LoudnessPlan planLoudness(const LoudnessMeasure& measure, int targetLufs)
{
    LoudnessPlan plan;
    if (targetLufs >= 0) return plan;
    // Written as a negation so that a not-a-number reading also counts as silent.
    if (!(measure.integratedLufs > kSilentLufs)) {
        plan.note = "The sound is silent or nearly so (below -70 LUFS): its loudness was left as it is.";
        return plan;
    }
    const double gain = targetLufs - measure.integratedLufs;
    if (gain > kMostGainDb) {
        plan.note = "The sound is too quiet to normalize (" + fixed(measure.integratedLufs, 1) +
                    " LUFS would need " + fixed(gain, 1) + " dB): its loudness was left as it is.";
        return plan;
    }
    plan.apply = true;
    plan.gainDb = gain;
    plan.limit = measure.truePeakDbtp + gain > kPeakCeilingDbtp;
    return plan;
}

// Returns true when the gain was raised and is worth another check. Say the target is -14 and a
// gain of 10 dB measured -16: the first step takes slope 1 and adds 2 dB. If 12 dB then measures
// -15.2, the slope is 0.8/2 = 0.4, and the missing 1.2 LU ask for 3 dB more. Each step is held to
// kMostStepDb and the total to kMostGainDb.
bool correctForLimiting(LoudnessPlan& plan, const LoudnessMeasure& limited, int targetLufs)
{
    constexpr double kCloseEnoughLu = 0.2;
    constexpr double kMostStepDb = 6.0;
    const double shortfall = targetLufs - limited.integratedLufs;
    const double checkedGain = plan.gainDb;
    // The more the limiter holds, the less of each added dB comes out: the
    // step follows the slope the last two checks showed.
    double slope = 1.0;
    // There is no slope before a first check is recorded, and two equal gains would divide by
    // zero. The lower bound of 0.2 keeps a nearly flat response from asking for a huge step.
    if (std::isfinite(plan.checkedGainDb) && checkedGain != plan.checkedGainDb)
        slope = std::clamp((limited.integratedLufs - plan.checkedLufs) / (checkedGain - plan.checkedGainDb), 0.2, 1.0);
    // Recorded before the early return, so the plan holds its last measured gain and loudness even
    // when no further step follows.
    plan.checkedGainDb = checkedGain;
    plan.checkedLufs = limited.integratedLufs;
    // A result above the target gives a negative shortfall and ends here too: the gain is only
    // ever raised.
    if (!plan.apply || !plan.limit || shortfall < kCloseEnoughLu || checkedGain >= kMostGainDb) return false;
    plan.gainDb = std::min(checkedGain + std::min(shortfall / slope, kMostStepDb), kMostGainDb);
    return true;
}

std::string loudnessFilters(const LoudnessPlan& plan, int sampleRate)
{
    // measureLoudness relies on the empty string as well, to tell a first measurement from a check
    // of an applied plan.
    if (!plan.apply) return {};
    char text[256];
    std::snprintf(text, sizeof text, "%s,volume=volume=%.4fdB:precision=double", kDcBlockFilter, plan.gainDb);
    std::string chain = text;
    if (plan.limit && sampleRate > 0) {
        // The limiter takes a linear amplitude, hence the conversion from decibels.
        const double ceiling = std::pow(10.0, (kPeakCeilingDbtp - kLimiterHeadroomDb) / 20.0);
        // four times 48 kHz is what true peaks are measured at
        const int factor = std::clamp(192000 / sampleRate, 1, 4);
        // The factor is 4 at 44100 and 48000 Hz, 2 at 96000 and 1 from 192000 up. level=false
        // stops the limiter from raising its output again, which would undo the planned level;
        // latency=true makes up for its look-ahead delay, so the sound isn't shifted against the
        // picture.
        std::snprintf(text, sizeof text,
                      ",aresample=%d,alimiter=limit=%.6f:level=false:latency=true:attack=5:release=50,aresample=%d",
                      sampleRate * factor, ceiling, sampleRate);
        chain += text;
    }
    return chain;
}

bool measureLoudness(const std::string& inputName, const TOutputOptions& options, const JobPlan& plan,
                     const LoudnessPlan& applied, JobControl& control, JobFailure& failure,
                     const MeasureProgressFn& progress, LoudnessMeasure& out)
{
    // what the reading notes, the conversion's own reading notes again
    JobNotes notes;
    SourceStage source(options, control, failure, notes);
    if (!source.open(inputName)) return false;
    // Only the sound is read: the pictures' packets stay in the demuxer.
    if (AVStream* video = source.stream(StreamKind::Video)) video->discard = AVDISCARD_ALL;
    AVStream* audio = source.stream(StreamKind::Audio);
    if (!audio) return true;  // nothing to measure: the conversion decides what that means
    if (!source.openDecoders(false, true)) return false;
    const AVCodecContext* dec = source.decoder(StreamKind::Audio);
    int sampleRate = 0;
    ff::ChannelLayout layout;
    // The sound is measured in the rate and channel layout of the output, since mixing channels
    // changes loudness.
    if (int ret = audioOutputShape(options, plan, dec, sampleRate, layout); ret < 0)
        return failure.fail("Cannot set up sound", ret);
    LoudnessMeter meter(failure, progress);
    std::string chain = audioShapeFilters(sampleRate, layout);
    const std::string gain = loudnessFilters(applied, sampleRate);
    if (!gain.empty()) chain += "," + gain;
    // the peaks that count are those of the sound without its offset, as the gain will get it
    if (!meter.build(dec, audio->time_base, chain, gain.empty())) return false;
    if (!source.run(meter)) return false;
    // A cancelled run has figures for only part of the sound, so `out` is left untouched.
    if (control.cancelled()) return false;
    out = meter.measure();
    return true;
}

// Reads the file with default options and measures the sound as stored: "anull" changes nothing,
// and the peak comes from the same branch as the loudness. Unlike in measureLoudness, a file
// without sound is a failure here.
bool measureFileLoudness(const std::string& fileName, JobControl& control, JobFailure& failure, LoudnessMeasure& out)
{
    const TOutputOptions plain;
    JobNotes notes;
    SourceStage source(plain, control, failure, notes);
    if (!source.open(fileName)) return false;
    if (AVStream* video = source.stream(StreamKind::Video)) video->discard = AVDISCARD_ALL;
    AVStream* audio = source.stream(StreamKind::Audio);
    if (!audio) return failure.failBecause(FailureKind::NoAudioStream, "The output holds no sound to measure");
    if (!source.openDecoders(false, true)) return false;
    const MeasureProgressFn noProgress;  // the meter keeps a reference
    LoudnessMeter meter(failure, noProgress);
    if (!meter.build(source.decoder(StreamKind::Audio), audio->time_base, "anull")) return false;
    if (!source.run(meter) || control.cancelled()) return false;
    out = meter.measure();
    return true;
}

std::string missedTargetNote(const LoudnessMeasure& output, int targetLufs, double volumeDb)
{
    if (targetLufs >= 0) return {};
    // the volume slider applies after the gain: the output is meant to differ by it
    const double miss = output.integratedLufs - (targetLufs + volumeDb);
    if (std::fabs(miss) <= kMostMissLu) return {};
    // kSilentLufs stands for "nothing measurable", so a distance computed from it would mislead;
    // this case gets its own sentence.
    if (!(output.integratedLufs > kSilentLufs))
        return "The output's loudness could not be measured (below -70 LUFS), not " + std::to_string(targetLufs) +
               " LUFS as asked.";
    char text[200];
    std::snprintf(text, sizeof text, "The output measures %.1f LUFS, %.1f LU %s the target of %d LUFS.",
                  output.integratedLufs, std::fabs(miss), miss < 0 ? "under" : "over", targetLufs);
    return text;
}

}  // namespace clipvale::engine::transcode
