/*
 * Encodes a source's picture in pieces, on the threads of one run or by several workers that share
 * a folder, and joins the piece files into the output. Key frames are read first and borders
 * chosen among them; the resulting plan is stored as text under a name made from the source and
 * the options, so that runs with the same key cut at the same frames. Piece files that are already
 * there count as done, and the rest are handed out to threads through one cursor. A single mutex
 * guards that cursor, the progress tables and the first failure. The calling thread reports
 * progress until the piece threads have ended, and only then looks at the files again and joins
 * them.
 */
#include "engine/module/transcode/SplitJob.h"

#include "engine/module/common/EngineThread.h"
#include "engine/module/common/FileAge.h"
#include "engine/module/common/SourceInput.h"
#include "engine/module/output/OutputCommit.h"
#include "engine/module/transcode/TranscodeOptions.h"
#include "engine/module/transcode/TranscodeSource.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace clipvale::engine::transcode {

namespace {

using namespace std::chrono_literals;

// Pieces, plans, half-written plans and the clock probe all begin with it, which is how
// removeStalePieces finds what a killed run left behind.
constexpr char kPiecePrefix[] = ".clipvale-piece-";
// The scene measure: key frames decoded at most this often, each brought
// down to a grey thumbnail of this size.
constexpr int64_t kMeasureEveryUs = 1000000;
constexpr int kThumbWidth = 32, kThumbHeight = 18;
// Mean difference of two thumbnails (0-255) from which a key frame is taken
// to begin a new scene.
constexpr double kSceneCut = 20.0;
// How much picture a piece encodes before its own, for rate control to settle.
constexpr int64_t kLeadInUs = 1000000;

// frame and atUs count from the clock's startOffset, pts does not: pts goes into the plan for
// seeking, the other two serve to place borders and measure lengths.
struct KeyFrame {
    int64_t pts = 0;         // as stored, in the stream's time base
    int64_t frame = 0;       // the output frame it begins
    int64_t atUs = 0;        // on the output's clock
    double change = -1;      // against the key frame measured before it; -1: not measured
};

// Reads every key frame of the picture stream; decodes one a second of
// them, small, for the scene measure.
bool readKeyFrames(const std::string& inputName, const PictureClock& clock, JobControl& control,
                   JobFailure& failure, std::vector<KeyFrame>& keys)
{
    InputInterrupt interrupt;
    interrupt.next = {interruptCallback, &control};
    FailureKind kind = FailureKind::Other;
    ff::InputContextPtr input = openSource(inputName, interrupt, kind);
    // A cancelled open records no failure, so that failedResult can tell a stop from a source that
    // does not open.
    if (!input) return control.cancelled() ? false : failure.fail(kind);
    AVFormatContext* ic = input.get();
    if (clock.streamIndex < 0 || unsigned(clock.streamIndex) >= ic->nb_streams) return failure.fail(FailureKind::NoPicture);
    // Packets of the other streams are of no use here, and the demuxer may skip them; the stream
    // index is still compared for each packet below.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = int(i) == clock.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream* st = ic->streams[clock.streamIndex];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    ff::CodecContextPtr dec(codec ? avcodec_alloc_context3(codec) : nullptr);
    ff::PacketPtr packet = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    if (!dec || !packet || !frame) return failure.fail("Out of memory");
    int ret;
    if ((ret = avcodec_parameters_to_context(dec.get(), st->codecpar)) < 0)
        return failure.fail("Cannot read the source's stream", ret);
    dec->pkt_timebase = st->time_base;
    dec->skip_frame = AVDISCARD_NONKEY;
    // Frame threads hold pictures back until more packets have come; a single thread adds no such
    // delay.
    dec->thread_count = 1;
    // A decoder that does not open is no failure: change then stays -1 for the whole source, and
    // planSplit chooses its borders by distance alone.
    const bool measure = avcodec_open2(dec.get(), codec, nullptr) >= 0;
    ff::SwsPtr scaler;
    std::vector<uint8_t> previous, thumb(kThumbWidth * kThumbHeight);
    int64_t lastMeasuredUs = INT64_MIN;
    const AVRational outputTick = av_inv_q(clock.outputRate);
    while ((ret = av_read_frame(ic, packet.get())) >= 0) {
        if (control.cancelled()) return false;
        const bool key = packet->stream_index == clock.streamIndex && (packet->flags & AV_PKT_FLAG_KEY);
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (!key || pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        KeyFrame k;
        k.pts = pts;
        // Rounded to the nearest output frame: with a time base of 1/90000, a startOffset of 0 and
        // 25 frames a second, pts 900000 is 10 s and so frame 250.
        k.frame = av_rescale_q_rnd(pts - clock.startOffset, st->time_base, outputTick,
                                   AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        k.atUs = av_rescale_q(pts - clock.startOffset, st->time_base, AV_TIME_BASE_Q);
        // INT64_MIN is tested first because subtracting it would overflow. lastMeasuredUs moves
        // only once a thumbnail was made, so a key frame that gave none leaves the next one due at
        // once.
        const bool measureDue = lastMeasuredUs == INT64_MIN || k.atUs - lastMeasuredUs >= kMeasureEveryUs;
        if (measure && measureDue && avcodec_send_packet(dec.get(), packet.get()) >= 0) {
            avcodec_flush_buffers(dec.get());  // key frames only: nothing before it is needed
            // Most decoders give the key frame at once; one that waits for
            // more gives it with the next key frame and the measure skips it.
            if (avcodec_receive_frame(dec.get(), frame.get()) >= 0 && frame->width > 0 && frame->height > 0) {
                // sws_getCachedContext reuses or frees the context it is given, so the smart
                // pointer has to let go of it first, or it would be freed twice. A new context is
                // made only when the picture's size or format changes.
                scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                                  AVPixelFormat(frame->format), kThumbWidth, kThumbHeight,
                                                  AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
                uint8_t* planes[4] = {thumb.data(), nullptr, nullptr, nullptr};
                int strides[4] = {kThumbWidth, 0, 0, 0};
                if (scaler && sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) > 0) {
                    if (!previous.empty()) {
                        // The mean absolute difference over the 32 x 18 = 576 grey values: a sum
                        // of 11520 gives 20.0, which just counts as a scene cut.
                        int64_t sum = 0;
                        for (size_t i = 0; i < thumb.size(); ++i) sum += std::abs(int(thumb[i]) - int(previous[i]));
                        k.change = double(sum) / double(thumb.size());
                    }
                    previous = thumb;
                    lastMeasuredUs = k.atUs;
                }
                av_frame_unref(frame.get());
            }
        }
        av_packet_unref(packet.get());
        // Two key frames that round to the same output frame would make a piece of no frames, so
        // the first one stays. This keeps frame strictly rising through the list, which planSplit
        // relies on.
        if (keys.empty() || k.frame > keys.back().frame) keys.push_back(k);
    }
    if (ret != AVERROR_EOF && control.cancelled()) return false;
    return true;
}

uint64_t fnv1a(uint64_t hash, const std::string& text)
{
    // The bytes are taken as unsigned: a signed char above 127 would be widened with its sign and
    // change the upper bits of the hash as well.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash ^ 0xff;  // a field's end, so that "ab"+"c" differs from "a"+"bc"
}

std::string folderOf(const std::string& fileName)
{
    // A bare name such as out.mp4 has an empty parent path, which opendir would refuse; "." names
    // the same folder.
    const std::filesystem::path parent = std::filesystem::path(fileName).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string joinPath(const std::string& folder, const std::string& name) { return (std::filesystem::path(folder) / name).string(); }

bool readText(const std::string& fileName, std::string& text)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The plan for these pieces: the one in the folder when a worker wrote it
// first, else made here and offered to the others. Writing it under a name
// of its own and then linking it to the plan's name (which refuses a taken
// name, as O_EXCL does) means no reader ever sees half a plan.
bool sharedPlan(const std::string& planFile, const std::string& inputName, const PictureClock& clock,
                const SplitBounds& bounds, bool mayMake, JobControl& control, JobFailure& failure,
                std::vector<PieceSpec>& pieces)
{
    std::string text;
    if (readText(planFile, text)) {
        if (parsePieceList(text, pieces)) return true;
        return failure.fail("The plan of the pieces in the pieces' folder is damaged");
    }
    // A run that only joins may not plan: its pieces were cut by a plan that a worker wrote, and
    // without that plan their names are unknown.
    if (!mayMake) return failure.fail(FailureKind::PiecesMissing);
    if (!planSplit(inputName, clock, bounds, control, failure, pieces)) return false;
    // Host name and process number keep workers on different machines from writing into the same
    // file before the link.
    const std::string own = planFile + "." + temporaryHostName() + "-" + std::to_string(getpid()) + ".part";
    {
        std::ofstream out(own, std::ios::binary | std::ios::trunc);
        out << pieceListText(pieces);
        // Flushed before the link so that a full disk shows here and not in a plan others already
        // read. A file that did not open ends here too, since the stream stays failed.
        if (!out.flush()) {
            std::remove(own.c_str());
            return failure.fail(FailureKind::OutputFolderNotWritable);
        }
    }
    const int linked = ::link(own.c_str(), planFile.c_str());
    // Kept at once, because the remove that follows may set errno itself.
    const int linkError = errno;
    std::remove(own.c_str());
    if (linked == 0) return true;
    // Another worker was faster: its plan replaces the one made here, so that both cut and number
    // the pieces alike.
    if (linkError == EEXIST && readText(planFile, text) && parsePieceList(text, pieces)) return true;
    // A file system without links: the plan made here serves this worker.
    return linkError != EEXIST;
}

// A committed piece that still opens with its one picture stream.
bool pieceThere(const std::string& fileName)
{
    struct stat st{};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    AVFormatContext* ic = nullptr;
    // With the protocol spelled out, a colon in the file name is not taken for the end of a
    // protocol's name.
    const std::string url = "file:" + fileName;
    if (avformat_open_input(&ic, url.c_str(), nullptr, nullptr) < 0) return false;
    ff::InputContextPtr input(ic);
    return input->nb_streams == 1 && input->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

// A stop outranks a recorded failure and leaves exception false, so a stopped row does not look
// like a failed one. A failure without any text still gets a general message.
JobResult failedResult(const JobFailure& failure, const JobControl& control)
{
    JobResult result;
    if (control.stopRequested) {
        result.message = "Stopped";
        return result;
    }
    result.exception = true;
    result.message = failure.message();
    result.failure = failure.kind();
    result.detail = failure.detail();
    if (result.message.empty()) {
        result.message = "Conversion failed";
        result.failure = FailureKind::Other;
    }
    return result;
}

// INT64_MIN marks the first piece, which has no border before it and starts at 0. Frame 250 at 25
// frames a second gives 10000000.
int64_t frameStartUs(int64_t frame, AVRational rate)
{
    return frame == INT64_MIN ? 0 : av_rescale_q(frame, av_inv_q(rate), AV_TIME_BASE_Q);
}

}  // namespace

// Works from left to right: each round looks at the key frames between minUs and maxUs after the
// last border, picks one and goes on from there. It ends when no key frame is left that keeps at
// least minUs before the end of the source. A source without such a key frame gives a single
// piece.
bool planSplit(const std::string& inputName, const PictureClock& clock, const SplitBounds& bounds,
               JobControl& control, JobFailure& failure, std::vector<PieceSpec>& pieces)
{
    pieces.clear();
    std::vector<KeyFrame> keys;
    if (!readKeyFrames(inputName, clock, control, failure, keys)) return false;
    const int64_t minUs = std::max<int64_t>(1, bounds.minUs);
    // std::clamp needs a low bound that is not above the high one: a minimum of 20 s with a
    // maximum of 10 s makes both 20 s.
    const int64_t maxUs = std::max(minUs, bounds.maxUs);
    // Without a known duration the last key frame stands for the end. With bounds of 20 to 90 s
    // and 2 workers, 400 s give a target of 400 / 8 = 50 s, while an hour would give 450 s and is
    // held at 90 s.
    const int64_t totalUs = clock.durationUs > 0 ? clock.durationUs : (keys.empty() ? 0 : keys.back().atUs);
    // Four pieces for each worker keep them busy to the end, as far as the bounds allow.
    const int64_t targetUs = std::clamp<int64_t>(totalUs / (4 * std::max(1, bounds.workers)), minUs, maxUs);
    // These point into keys, which therefore must not grow or be reordered from here on.
    std::vector<const KeyFrame*> starts;
    int64_t startUs = 0;
    size_t i = 0;
    while (true) {
        const KeyFrame* best = nullptr;
        const KeyFrame* firstAfter = nullptr;
        for (; i < keys.size() && keys[i].atUs - startUs <= maxUs; ++i) {
            const KeyFrame& k = keys[i];
            // Too near the last border, or too near the end: in a source of 100 s with a minimum
            // of 20 s, a key frame at 85 s would leave a last piece of 15 s.
            if (k.atUs - startUs < minUs || totalUs - k.atUs < minUs) continue;
            if (!best) {
                best = &k;
                continue;
            }
            // A scene cut is the best border (the encoder starts a group of
            // pictures there anyway); else the key frame nearest the target.
            const bool cut = k.change >= kSceneCut, bestCut = best->change >= kSceneCut;
            // A cut beats a key frame that is none, however far from the target, and is never
            // given up for one. An unmeasured key frame has -1 and so counts as no cut.
            if (cut != bestCut) {
                if (cut) best = &k;
                continue;
            }
            // Of two cuts the stronger wins; only equal ones are decided by distance, as two key
            // frames without a cut are.
            if (cut && k.change != best->change) {
                if (k.change > best->change) best = &k;
                continue;
            }
            // With a target of 50 s, key frames 47 s and 52 s after the border are 3 s and 2 s
            // off, so the second is taken. On a tie the earlier one stays.
            if (std::llabs(k.atUs - startUs - targetUs) < std::llabs(best->atUs - startUs - targetUs)) best = &k;
        }
        // Such a piece grows past maxUs: with key frames every 120 s and a maximum of 90 s, the
        // border falls at 120 s.
        if (!best)  // no key frame within the bounds: the next one there is
            for (; i < keys.size(); ++i)
                if (keys[i].atUs - startUs > maxUs && totalUs - keys[i].atUs >= minUs) {
                    firstAfter = &keys[i];
                    break;
                }
        const KeyFrame* next = best ? best : firstAfter;
        if (!next) break;
        starts.push_back(next);
        startUs = next->atUs;
        // The scan had run on to the end of the window; it goes back to just behind the chosen key
        // frame, since those in between may be the next border.
        i = size_t(next - keys.data()) + 1;
    }
    const AVRational tick = av_inv_q(clock.outputRate);
    // The first piece keeps the default start and gets no lead-in, as there is no picture before
    // it.
    PieceSpec first;
    pieces.push_back(first);
    for (const KeyFrame* k : starts) {
        PieceSpec& previous = pieces.back();
        // endFrame is not part of the piece: one that ends at 250 has 249 as its last frame, and
        // the next begins with 250. At 25 frames a second readEndUs is then 10.04 s, where frame
        // 251 starts, plus half a second.
        previous.endFrame = k->frame;
        // the rate change needs the pictures just past the border
        previous.readEndUs = av_rescale_q(k->frame + 1, tick, AV_TIME_BASE_Q) + AV_TIME_BASE / 2;
        PieceSpec piece;
        piece.seekPts = k->pts;
        piece.firstFrame = k->frame;
        // the latest key frame a lead-in before the border, else the first
        const KeyFrame* lead = &keys.front();
        // For a border at 60 s and key frames at 57, 58.5 and 59.5 s the lead-in starts at 58.5 s,
        // the last one at least a second before.
        for (const KeyFrame& key : keys) {
            if (key.atUs > k->atUs - kLeadInUs) break;
            lead = &key;
        }
        // Not so when the border is itself the first key frame; the lead-in fields then keep their
        // defaults.
        if (lead->frame < k->frame) {
            piece.leadInSeekPts = lead->pts;
            piece.leadInFrame = lead->frame;
        }
        pieces.push_back(piece);
    }
    return true;
}

// parsePieceList reads the fields in just this order. If their order or meaning changes, the
// number in the head line has to change in both functions, or a plan left in a folder would be
// read wrongly.
std::string pieceListText(const std::vector<PieceSpec>& pieces)
{
    std::string text = "clipvale-pieces 2\n";
    for (const PieceSpec& p : pieces)
        text += std::to_string(p.seekPts) + " " + std::to_string(p.firstFrame) + " " + std::to_string(p.endFrame) +
                " " + std::to_string(p.readEndUs) + " " + std::to_string(p.leadInSeekPts) + " " +
                std::to_string(p.leadInFrame) + "\n";
    return text;
}

// Takes a plan only as a whole: any odd line refuses all of it. After false, pieces may hold some
// of the lines and must not be used.
bool parsePieceList(const std::string& text, std::vector<PieceSpec>& pieces)
{
    std::istringstream in(text);
    std::string head;
    if (!std::getline(in, head) || head != "clipvale-pieces 2") return false;
    pieces.clear();
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        PieceSpec p;
        std::string rest;
        // Refuses a line with too few fields, with something that is no number, or with anything
        // after the sixth field.
        if (!(fields >> p.seekPts >> p.firstFrame >> p.endFrame >> p.readEndUs >> p.leadInSeekPts >> p.leadInFrame) ||
            (fields >> rest))
            return false;
        pieces.push_back(p);
    }
    if (pieces.empty()) return false;
    // Neighbours have to meet exactly, as a gap would lose frames in the joined picture and an
    // overlap would show them twice.
    for (size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i].firstFrame != pieces[i - 1].endFrame) return false;
    // The last piece runs to the end of the source, written as -1. A plan cut off after a complete
    // line ends with a real frame number and is refused here.
    return pieces.back().endFrame == -1;
}

// An option that changes the encoded picture or the borders belongs into this list; left out,
// pieces made under the old setting would be found and joined. The number of workers is not part
// of it, so runs that differ only in that share the plan written first.
std::string pieceKey(const std::string& inputName, const std::string& outputName, const TOutputOptions& o)
{
    struct stat st{};
    if (::stat(inputName.c_str(), &st) != 0) return {};
    uint64_t h = 14695981039346656037ull;
    h = fnv1a(h, std::to_string(st.st_size));
    h = fnv1a(h, std::to_string(modifiedNs(st)));
    // Only the file's name, not its folder, so that workers which reach the source by different
    // paths get the same key.
    h = fnv1a(h, std::filesystem::path(inputName).filename().string());
    const std::string& named = o.FormatFromName.empty() ? outputName : o.FormatFromName;
    for (const std::string& field :
         {std::filesystem::path(named).extension().string(), o.ForceFormat, o.VideoCodec, o.VideoTag, o.FrameSize,
          o.FrameRate, o.FrameAspectRatio, o.VideoFilters, std::to_string(o.VideoBitrate),
          std::to_string(o.VideoQuality), std::to_string(int(o.TargetType)), std::to_string(int(o.NormType)),
          std::to_string(int(o.NormDefault)), o.ExtOptions, std::to_string(o.SplitPieceMinUs),
          std::to_string(o.SplitPieceMaxUs)})
        h = fnv1a(h, field);
    // Sixteen hex digits and the closing zero. The fixed width also means that no key is the
    // beginning of another, which the prefix test in removeStalePieces needs.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Index 3 starting at frame 250 ends in "-0003-250.nut". With the first frame in the name, a piece
// that began elsewhere under another plan is not taken for this one.
std::string pieceFileName(const std::string& key, size_t index, const PieceSpec& piece)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s%s-%04zu-%lld.nut", kPiecePrefix, key.c_str(), index,
                  static_cast<long long>(piece.firstFrame == INT64_MIN ? 0 : piece.firstFrame));
    return text;
}

bool isPieceFileName(const std::string& name) { return name.rfind(kPiecePrefix, 0) == 0; }

int removeStalePieces(const std::string& folder, int staleAfterMinutes, const std::string& keptKey)
{
    if (staleAfterMinutes < 1) return 0;
    // "Now" on the folder's own clock: the time of a file just written there.
    const std::string probe = joinPath(folder, std::string(kPiecePrefix) + "clock-" + temporaryHostName() + "-" +
                                                   std::to_string(getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    struct stat now{};
    const bool known = ::fstat(fd, &now) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!known) return 0;
    int removed = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isPieceFileName(name)) continue;
        if (!keptKey.empty() && name.rfind(kPiecePrefix + keptKey, 0) == 0) continue;
        const std::string path = joinPath(folder, name);
        struct stat st{};
        // lstat does not follow links, so a symbolic link with such a name is no regular file and
        // stays.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The cast comes before the product because 30 minutes are already 1.8e12 ns, far beyond
        // an int. A file that another worker removed in the meantime is not counted.
        if (untouchedFor(modifiedNs(st), modifiedNs(now), int64_t(staleAfterMinutes) * 60 * kNsPerSecond) &&
            ::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Has three roles: with a PieceCount it encodes its share and ends before the join, with
// JoinPiecesOnly it joins pieces that have to be there already, and otherwise it does both.
// Sources that cannot be split leave early, before anything is written into the folder.
JobResult runSplitJob(const std::string& inputName, const std::string& outputName, const TOutputOptions& options,
                      JobControl& control, const ProgressFn& progress)
{
    const bool pieceWorker = options.PieceCount >= 1;
    const bool joinOnly = options.JoinPiecesOnly;
    const bool shared = pieceWorker || joinOnly;
    auto whole = [&] {
        TOutputOptions o = options;
        o.SplitPieces = 0;
        return runJobPart(inputName, outputName, o, JobPart{}, control, progress);
    };
    // A file with no picture to split (sound only, a copy, a cut) is the
    // join's to convert whole: a piece worker has nothing to do for it.
    auto unsplittable = [&] {
        if (!pieceWorker) return whole();
        JobResult nothing;
        nothing.finished = true;
        nothing.note = "This file has no picture to encode in pieces; the join converts it whole.";
        return nothing;
    };
    JobFailure failure(control);
    // A start of 0 cuts nothing, while a length of 0 does count as a cut.
    const bool cut = (options.TimeStart != kNoTimeValue && options.TimeStart > 0) ||
                     (options.TimeLength != kNoTimeValue && options.TimeLength >= 0);
    if (cut || options.DisableVideo || encoderName(options.VideoCodec) == kCopyCodec) return unsplittable();
    if (pieceWorker && (options.PieceIndex < 0 || options.PieceIndex >= options.PieceCount)) {
        failure.fail("The piece index is outside the count of workers");
        return failedResult(failure, control);
    }
    PictureClock clock;
    if (!readPictureClock(inputName, outputName, options, control, failure, clock)) {
        if (control.cancelled()) return failedResult(failure, control);
        return unsplittable();  // the whole conversion fails for its own reason, if it does
    }
    const std::string folder = options.PiecesFolder.empty() ? folderOf(outputName) : options.PiecesFolder;
    const std::string key = pieceKey(inputName, outputName, options);
    if (key.empty()) {
        failure.fail(FailureKind::SourceMissing);
        return failedResult(failure, control);
    }
    // Pieces under this job's own key are spared whatever their age, since they are the ones
    // picked up below.
    removeStalePieces(folder, options.StaleAfterMinutes, key);
    const std::string planFile = joinPath(folder, std::string(kPiecePrefix) + key + ".plan");
    const int workers = std::max(1, options.SplitPieces);
    std::vector<PieceSpec> pieces;
    // For a shared plan it is the number of workers that counts, not the threads this one runs.
    const SplitBounds bounds{options.SplitPieceMinUs, options.SplitPieceMaxUs, pieceWorker ? options.PieceCount : workers};
    if (!sharedPlan(planFile, inputName, clock, bounds, !joinOnly, control, failure, pieces))
        return failedResult(failure, control);
    // A single piece gains nothing over a whole conversion, so a run of its own drops the plan. A
    // shared run goes on, because the join will look for that piece.
    if (pieces.size() < 2 && !shared) {
        std::remove(planFile.c_str());
        return whole();
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < pieces.size(); ++i) names.push_back(joinPath(folder, pieceFileName(key, i, pieces[i])));
    auto removeAll = [&] {
        for (const std::string& name : names) std::remove(name.c_str());
        std::remove(planFile.c_str());
    };

    // Progress of the row as one: the pieces' share by their length, then the join's.
    constexpr double kJoinShare = 0.1;
    const int64_t totalUs = std::max<int64_t>(1, clock.durationUs);
    // All three, like names, have one entry for each piece at the same index.
    std::vector<int64_t> lengthUs(pieces.size()), doneUs(pieces.size(), 0), frames(pieces.size(), 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int64_t start = frameStartUs(pieces[i].firstFrame, clock.outputRate);
        const int64_t end = pieces[i].endFrame < 0 ? totalUs : frameStartUs(pieces[i].endFrame, clock.outputRate);
        // With an unknown duration the last piece would come out negative; 0 keeps it a valid
        // upper bound for the clamp in pieceProgress.
        lengthUs[i] = std::max<int64_t>(0, end - start);
    }
    std::vector<size_t> todo;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Dealt out in turn: of 8 pieces, worker 1 of 3 takes 1, 4 and 7.
        const bool mine = !pieceWorker || int(i % size_t(options.PieceCount)) == options.PieceIndex;
        // A piece from an earlier run is done from the start, but it does not enter made, so a
        // worker that is stopped leaves it in place. The last piece has no end frame and adds no
        // frames to the count.
        if (pieceThere(names[i])) {
            doneUs[i] = lengthUs[i];
            if (pieces[i].endFrame >= 0) frames[i] = pieces[i].endFrame - std::max<int64_t>(0, pieces[i].firstFrame);
        } else if (joinOnly) {
            failure.fail(FailureKind::PiecesMissing);
            return failedResult(failure, control);
        } else if (mine) {
            todo.push_back(i);
        }
    }
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, running = 0;
    std::vector<size_t> made;
    JobResult firstFailure;
    // The row's progress from the pieces' (read under the lock; the notice
    // itself goes out without it, as every engine notice does).
    auto progressNow = [&](double share) {
        TProgressInfo info;
        int64_t done = 0, frameCount = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            done += std::min(doneUs[i], lengthUs[i]);
            frameCount += frames[i];
        }
        info.FrameNumber = frameCount;
        info.TotalDuration = totalUs;
        // With a share of 0.9, 200 s done of 400 s show as 180 s, which leaves the last tenth to
        // the join.
        info.CurrentDuration = int64_t(std::min<int64_t>(done, totalUs) * share);
        return info;
    };
    TOutputOptions pieceOptions = options;
    // Shares the processors out: 16 of them and 4 workers give each encoder 4 threads, and 4 with
    // 6 workers still give 1. A count set in the options stays.
    if (pieceOptions.CodecThreads <= 0) pieceOptions.CodecThreads = std::max(1, av_cpu_count() / std::max(1, workers));
    auto encodePieces = [&] {
        while (true) {
            size_t index;
            {
                std::lock_guard lock(mutex);
                if (next >= todo.size() || control.cancelled()) break;
                index = todo[next++];
            }
            JobPart part;
            part.kind = JobPart::Kind::Piece;
            part.piece = pieces[index];
            const int64_t startUs = frameStartUs(pieces[index].firstFrame, clock.outputRate);
            const ProgressFn pieceProgress = [&, index, startUs](const TProgressInfo& p) {
                std::lock_guard lock(mutex);
                // The piece reports its time on the whole output's clock: one that starts at 60 s
                // and reports 75 s has done 15 s. Times before its border count as 0.
                doneUs[index] = std::clamp<int64_t>(p.CurrentDuration - startUs, 0, lengthUs[index]);
                if (p.FrameNumber > 0) frames[index] = p.FrameNumber;
            };
            JobResult result;
            // An exception that left the thread's function would end the whole process, so it is
            // turned into a failed result.
            try {
                result = runJobPart(inputName, names[index], pieceOptions, part, control, pieceProgress);
            } catch (...) {
                result.exception = true;
                result.message = "Out of memory";
                result.failure = FailureKind::OutOfMemory;
            }
            std::lock_guard lock(mutex);
            if (result.finished) {
                doneUs[index] = lengthUs[index];
                made.push_back(index);
            } else if (result.exception && !firstFailure.exception) {
                // Only the first failure is kept: the pieces it ends may fail in turn, and their
                // results would hide the cause.
                firstFailure = result;
                control.aborted = true;  // the row fails: the other pieces end
            }
        }
    };
    // When all pieces are there already this is 0: no thread starts and the wait below ends at
    // once.
    const size_t threadCount = std::min(todo.size(), size_t(workers));
    std::vector<std::thread> threads;
    try {
        for (size_t t = 0; t < threadCount; ++t) {
            {
                // Counted by the calling thread before the start; if each thread counted itself,
                // the wait below could see 0 while one was still on its way.
                std::lock_guard lock(mutex);
                ++running;
            }
            threads.push_back(startEngineThread([&] {
                encodePieces();
                std::lock_guard lock(mutex);
                --running;
                changed.notify_all();
            }));
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        running -= threadCount - threads.size();
        if (!firstFailure.exception) {
            firstFailure.exception = true;
            firstFailure.message = failureText(FailureKind::CouldNotStart);
            firstFailure.failure = FailureKind::CouldNotStart;
        }
        control.aborted = true;
    }
    while (true) {
        TProgressInfo info;
        {
            std::unique_lock lock(mutex);
            if (running == 0) break;
            // Needs no condition of its own: an early wake only sends one more report, and running
            // is read again under the lock on the next round.
            changed.wait_for(lock, 500ms);
            info = progressNow(1 - kJoinShare);
        }
        if (progress) progress(info);
    }
    // From here on no other thread touches the tables, so they are read without the lock.
    for (std::thread& t : threads) t.join();
    // A worker removes only what it made in this run, because the others still need the plan and
    // their own pieces.
    if (firstFailure.exception || control.cancelled()) {
        // Pieces left by a stop or a failure would only be in the way; a
        // killed run leaves its pieces for the next one.
        if (pieceWorker)
            for (size_t index : made) std::remove(names[index].c_str());
        else
            removeAll();
        if (firstFailure.exception && !control.stopRequested) return firstFailure;
        JobResult stopped;
        stopped.message = "Stopped";
        return stopped;
    }
    if (pieceWorker) {
        JobResult result;
        result.finished = true;
        // The full share, as no join follows in this run. Pieces that other workers have not
        // finished are missing from the sum.
        if (progress) progress(progressNow(1));
        return result;
    }
    // Looked at once more because encoding can take long, and another run may have removed files
    // from a shared folder meanwhile.
    for (const std::string& name : names)
        if (!pieceThere(name)) {
            failure.fail(FailureKind::PiecesMissing);
            return failedResult(failure, control);
        }
    JobPart join;
    join.kind = JobPart::Kind::Join;
    join.pieceFiles = names;
    const ProgressFn joinProgress = [&](const TProgressInfo& p) {
        if (!progress) return;
        TProgressInfo info = p;
        info.TotalDuration = totalUs;
        // A join that is half done shows 0.95 of the total, so 380 s of 400 s. Without a total of
        // its own it stays at 0.9, and nothing is divided by zero.
        const double joined = p.TotalDuration > 0 ? std::min(1.0, double(p.CurrentDuration) / p.TotalDuration) : 0;
        info.CurrentDuration = int64_t(totalUs * (1 - kJoinShare + kJoinShare * joined));
        progress(info);
    };
    TOutputOptions joinOptions = options;
    joinOptions.SplitPieces = 0;
    JobResult result = runJobPart(inputName, outputName, joinOptions, join, control, joinProgress);
    // A join that fails in a join-only run keeps the pieces and the plan, so that it can be tried
    // again without encoding anew.
    if (result.finished || !joinOnly || control.stopRequested) removeAll();
    return result;
}

}  // namespace clipvale::engine::transcode
