#include "engine/module/output/ReadBack.h"

#include "engine/EngineTypes.h"
#include "engine/module/common/FailureReason.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvale::engine {
namespace {

// Enough for any decoder's start-up delay (frame reordering, codec priming)
// and a few damaged packets at the start, small enough to stay quick.
constexpr int kFirstPacketsPerStream = 48;
constexpr int kFirstPacketsInAll = 2000;
// How far before the end the last packets are read from; a key frame before
// that point is where reading starts.
constexpr int64_t kTailUs = 3000000;
// A bound on the tail read of a file without an index, which may seek back
// to its start: the packets of several hours of sound.
constexpr int64_t kMostTailPackets = 2000000;
// How far the last packet may end before the length a stream records.
constexpr int64_t kRecordedSlackUs = 250000;

std::string seconds(int64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", double(us) / 1e6);
    return text;
}

const char* kindName(const AVStream* st)
{
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "picture" : "sound";
}

// One decoder, fed packet by packet; counts what comes out.
struct TrialDecoder {
    const AVStream* stream = nullptr;
    ff::CodecContextPtr context;
    int packets = 0;
    int frames = 0;
    bool lastPacketFailed = false;
    std::string why;

    bool open(const AVStream* st)
    {
        stream = st;
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            why = std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id);
            return false;
        }
        context.reset(avcodec_alloc_context3(codec));
        if (!context) {
            why = "out of memory";
            return false;
        }
        int ret;
        if ((ret = avcodec_parameters_to_context(context.get(), st->codecpar)) < 0) {
            why = "its parameters are unusable: " + ff::errorText(ret);
            return false;
        }
        context->pkt_timebase = st->time_base;
        context->thread_count = 1;
        if ((ret = avcodec_open2(context.get(), codec, nullptr)) < 0) {
            why = "its decoder cannot start: " + ff::errorText(ret);
            return false;
        }
        return true;
    }

    // nullptr: the end (the decoder gives up what it holds)
    void feed(const AVPacket* packet, AVFrame* frame)
    {
        if (packet) ++packets;
        int ret;
        for (;;) {
            ret = avcodec_send_packet(context.get(), packet);
            if (ret != AVERROR(EAGAIN)) break;
            if (!drain(frame)) break;
        }
        const bool corrupt = packet && (packet->flags & AV_PKT_FLAG_CORRUPT);
        if (packet) lastPacketFailed = corrupt || (ret < 0 && ret != AVERROR_EOF);
        if (ret < 0 && ret != AVERROR_EOF && why.empty()) why = ff::errorText(ret);
        drain(frame);
    }

    // false when the decoder refused a packet it had taken
    bool drain(AVFrame* frame)
    {
        int ret;
        while ((ret = avcodec_receive_frame(context.get(), frame)) >= 0) {
            ++frames;
            av_frame_unref(frame);
        }
        return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
    }
};

int64_t toUs(int64_t t, AVRational base)
{
    return av_rescale_q(t, base, AV_TIME_BASE_Q);
}

}  // namespace

bool firstPacketsDecode(AVFormatContext* input, FailureKind& kind, std::string& why)
{
    std::vector<TrialDecoder> decoders;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || isAttachedPicture(st)) continue;
        TrialDecoder& decoder = decoders.emplace_back();
        if (!decoder.open(st)) {
            kind = type == AVMEDIA_TYPE_VIDEO ? FailureKind::PictureUndecodable : FailureKind::SoundUndecodable;
            why = std::string("Its ") + kindName(st) + " (stream " + std::to_string(i) + ") cannot be decoded: " +
                  decoder.why;
            return false;
        }
    }
    if (decoders.empty()) return true;
    ff::PacketPtr packet = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    if (!packet || !frame) {
        kind = FailureKind::OutOfMemory;
        why = failureText(kind);
        return false;
    }
    auto settled = [&] {
        return std::all_of(decoders.begin(), decoders.end(), [](const TrialDecoder& d) {
            return d.frames > 0 || d.packets >= kFirstPacketsPerStream;
        });
    };
    for (int read = 0; read < kFirstPacketsInAll && !settled(); ++read) {
        if (av_read_frame(input, packet.get()) < 0) break;
        for (TrialDecoder& d : decoders)
            if (d.stream->index == packet->stream_index && d.frames == 0 && d.packets < kFirstPacketsPerStream)
                d.feed(packet.get(), frame.get());
        av_packet_unref(packet.get());
    }
    for (TrialDecoder& d : decoders) {
        if (d.frames == 0) d.feed(nullptr, frame.get());
        if (d.frames > 0) continue;
        kind = d.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? FailureKind::PictureUndecodable
                                                                      : FailureKind::SoundUndecodable;
        why = std::string("Its ") + kindName(d.stream) + " (stream " + std::to_string(d.stream->index) +
              ") decodes to nothing" + (d.why.empty() ? std::string() : ": " + d.why);
        return false;
    }
    return true;
}

namespace {

// ---- the sizes a container records for itself ----

// A file's bytes read where they are asked for; fewer near its end.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) m_size = st.st_size;
    }
    ~FileBytes()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    int64_t size() const { return m_size; }
    std::string at(int64_t offset, size_t count) const
    {
        std::string bytes(count, '\0');
        if (m_size < 0 || offset < 0 || offset >= m_size) return {};
        const ssize_t got = ::pread(m_fd, bytes.data(), count, offset);
        bytes.resize(got > 0 ? size_t(got) : 0);
        return bytes;
    }

private:
    int m_fd;
    int64_t m_size = -1;
};

uint64_t bigEndian(const std::string& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
    return v;
}

uint64_t littleEndian(const std::string& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
    return v;
}

std::string past(const char* what, uint64_t named, int64_t held)
{
    return std::string(what) + " names " + std::to_string(named) + " bytes, the file holds " + std::to_string(held);
}

// An EBML number at `at`: its length, and (for a size) its value without the
// length marker; `unknown` when every value bit is set.
bool ebmlNumber(const std::string& b, size_t at, bool keepMarker, uint64_t& value, size_t& length, bool& unknown)
{
    if (at >= b.size()) return false;
    const auto first = static_cast<unsigned char>(b[at]);
    if (first == 0) return false;
    length = 1;
    while (!(first & (0x80 >> (length - 1)))) ++length;
    if (at + length > b.size()) return false;
    value = keepMarker ? first : (first & (0xFF >> length));
    for (size_t i = 1; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
    unknown = !keepMarker && value == (uint64_t(1) << (7 * length)) - 1;
    return true;
}

// Matroska: the segment's recorded size (written once the file is whole).
bool matroskaFits(const FileBytes& file, const std::string& head, std::string& why)
{
    uint64_t id = 0, size = 0;
    size_t idLength = 0, sizeLength = 0;
    bool unknown = false;
    if (!ebmlNumber(head, 0, true, id, idLength, unknown) || !ebmlNumber(head, idLength, false, size, sizeLength, unknown))
        return true;
    const size_t segmentAt = idLength + sizeLength + size_t(size);
    if (!ebmlNumber(head, segmentAt, true, id, idLength, unknown) || id != 0x18538067) return true;
    if (!ebmlNumber(head, segmentAt + idLength, false, size, sizeLength, unknown) || unknown) return true;
    const uint64_t end = segmentAt + idLength + sizeLength + size;
    if (end > uint64_t(file.size())) {
        why = past("its Matroska segment", end, file.size());
        return false;
    }
    return true;
}

// MP4 and QuickTime: every top-level box lies within the file.
bool boxesFit(const FileBytes& file, std::string& why)
{
    int64_t at = 0;
    for (int boxes = 0; at < file.size() && boxes < 100000; ++boxes) {
        const std::string header = file.at(at, 16);
        if (header.size() < 8) break;  // a few bytes of padding at the end
        uint64_t size = bigEndian(header, 0, 4);
        if (size == 0) return true;  // up to the end of the file
        if (size == 1) {
            if (header.size() < 16) {
                why = "its last box is cut short";
                return false;
            }
            size = bigEndian(header, 8, 8);
        }
        if (size < 8 || uint64_t(at) + size > uint64_t(file.size())) {
            why = past(("its \"" + header.substr(4, 4) + "\" box").c_str(), uint64_t(at) + size, file.size());
            return false;
        }
        at += int64_t(size);
    }
    return true;
}

// MP3: the byte count of a Xing/Info or VBRI header.
bool mp3Fits(const FileBytes& file, const std::string& head, std::string& why)
{
    size_t frame = 0;
    if (head.compare(0, 3, "ID3") == 0 && head.size() >= 10) {
        frame = 10 + ((size_t(head[6] & 0x7f) << 21) | (size_t(head[7] & 0x7f) << 14) | (size_t(head[8] & 0x7f) << 7) |
                      size_t(head[9] & 0x7f));
        if (head[5] & 0x10) frame += 10;  // a footer
    }
    const std::string bytes = file.at(int64_t(frame), 256);
    if (bytes.size() < 64 || static_cast<unsigned char>(bytes[0]) != 0xFF || (bytes[1] & 0xE0) != 0xE0) return true;
    uint64_t named = 0;
    for (size_t at = 4; at + 16 <= bytes.size() && !named; ++at) {
        if (bytes.compare(at, 4, "Xing") == 0 || bytes.compare(at, 4, "Info") == 0) {
            const uint64_t flags = bigEndian(bytes, at + 4, 4);
            if (!(flags & 2)) return true;
            named = bigEndian(bytes, at + 8 + ((flags & 1) ? 4 : 0), 4);
        } else if (bytes.compare(at, 4, "VBRI") == 0 && at + 14 <= bytes.size()) {
            named = bigEndian(bytes, at + 10, 4);
        }
    }
    if (named && frame + named > uint64_t(file.size())) {
        why = past("its MP3 header", frame + named, file.size());
        return false;
    }
    return true;
}

// RIFF (WAV, AVI): the size of the first RIFF chunk.
bool riffFits(const FileBytes& file, const std::string& head, std::string& why)
{
    const uint64_t end = 8 + littleEndian(head, 4, 4);
    // a chunk of odd size may end without its pad byte
    if (end > uint64_t(file.size()) + 1) {
        why = past("its RIFF header", end, file.size());
        return false;
    }
    return true;
}

// Ogg: the last page is whole and ends a stream.
bool oggEnds(const FileBytes& file, std::string& why)
{
    const int64_t from = std::max<int64_t>(0, file.size() - 65536 - 282);
    const std::string tail = file.at(from, size_t(file.size() - from));
    const size_t page = tail.rfind("OggS");
    if (page == std::string::npos || page + 27 > tail.size()) {
        why = "its last Ogg page is missing";
        return false;
    }
    const size_t segments = static_cast<unsigned char>(tail[page + 26]);
    size_t length = 27 + segments;
    if (page + length > tail.size()) {
        why = "its last Ogg page is cut short";
        return false;
    }
    for (size_t i = 0; i < segments; ++i) length += static_cast<unsigned char>(tail[page + 27 + i]);
    if (page + length > tail.size() || !(tail[page + 5] & 0x04)) {
        why = "its last Ogg page is cut short or ends no stream";
        return false;
    }
    return true;
}

// ASF: the file size its File Properties Object records.
bool asfFits(const FileBytes& file, const std::string& head, std::string& why)
{
    static const char kFileProperties[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
    const size_t at = head.find(std::string(kFileProperties, 16));
    if (at == std::string::npos || at + 48 > head.size()) return true;
    const uint64_t named = littleEndian(head, at + 40, 8);
    if (named > uint64_t(file.size())) {
        why = past("its ASF header", named, file.size());
        return false;
    }
    return true;
}

// The sizes the container records for itself lie within the file.
bool recordedSizesFit(const std::string& path, std::string& why)
{
    FileBytes file(path);
    if (file.size() <= 0) return true;
    const std::string head = file.at(0, 65536);
    if (head.size() < 12) return true;
    if (head.compare(0, 4, "\x1A\x45\xDF\xA3") == 0) return matroskaFits(file, head, why);
    if (head.compare(0, 4, "RIFF") == 0) return riffFits(file, head, why);
    if (head.compare(0, 4, "OggS") == 0) return oggEnds(file, why);
    if (head.compare(0, 16, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) == 0)
        return asfFits(file, head, why);
    static const char* const kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "styp", "pnot"};
    for (const char* box : kBoxes)
        if (head.compare(4, 4, box) == 0) return boxesFit(file, why);
    if (head.compare(0, 3, "ID3") == 0 || (static_cast<unsigned char>(head[0]) == 0xFF && (head[1] & 0xE0) == 0xE0))
        return mp3Fits(file, head, why);
    return true;
}

// Every byte range the demuxer's index names (MP4 sample tables, Matroska
// cues, AVI's index) lies within the file.
bool indexWithinFile(AVFormatContext* input, int64_t fileBytes, std::string& why)
{
    if (fileBytes <= 0) return true;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* st = input->streams[i];
        const int count = avformat_index_get_entries_count(st);
        for (int e = count - 1; e >= 0; --e) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, e);
            if (!entry || entry->pos < 0) continue;
            if (entry->pos + std::max(0, entry->size) > fileBytes) {
                why = "its index names bytes up to " + std::to_string(entry->pos + entry->size) + " of a file of " +
                      std::to_string(fileBytes);
                return false;
            }
        }
    }
    return true;
}

// Whether the lengths the demuxer gives were recorded in the file. Those it
// worked out from the last timestamps it found (MPEG-PS, MPEG-TS) or from
// the bit rate (ADTS) shrink with a cut file: they say nothing here.
bool lengthRecorded(const AVFormatContext* input)
{
    return input->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
}

// Where the file says it ends, in microseconds on its streams' clock; where
// it records no length, where the source ends; nothing when neither is known.
std::optional<int64_t> fileEndUs(const AVFormatContext* input, int64_t sourceDurationUs)
{
    const int64_t startUs = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    const bool sourceKnown = sourceDurationUs != kNoTimeValue && sourceDurationUs > 0;
    if (lengthRecorded(input) && input->duration != AV_NOPTS_VALUE && input->duration > 0)
        return startUs + input->duration;
    if (sourceKnown) return startUs + sourceDurationUs;
    return std::nullopt;
}

// "00:00:04.000000000", as Matroska's per-track length tag reads.
std::optional<int64_t> clockTextUs(const char* text)
{
    unsigned hours = 0, minutes = 0;
    double secondsPart = 0;
    if (std::sscanf(text, "%u:%u:%lf", &hours, &minutes, &secondsPart) != 3 || secondsPart < 0) return std::nullopt;
    return int64_t((double(hours) * 3600 + double(minutes) * 60 + secondsPart) * 1e6);
}

// Where the stream itself says it ends, when it says.
std::optional<int64_t> streamEndUs(const AVFormatContext* input, const AVStream* st)
{
    if (!lengthRecorded(input)) return std::nullopt;
    const int64_t fileStartUs = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    const int64_t startUs = st->start_time != AV_NOPTS_VALUE ? toUs(st->start_time, st->time_base) : fileStartUs;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return startUs + toUs(st->duration, st->time_base);
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0))
        if (const auto us = clockTextUs(e->value)) return startUs + *us;
    return std::nullopt;
}

// What the last packets of a stream showed.
struct StreamTail {
    bool decodes = false;
    int64_t lastEndUs = std::numeric_limits<int64_t>::min();
    std::string why;
};

// Reads the stream's packets from a little before `endUs` to the file's end
// and decodes them.
StreamTail readStreamTail(AVFormatContext* input, AVStream* st, int64_t endUs, int64_t fileBytes)
{
    StreamTail tail;
    TrialDecoder decoder;
    if (!decoder.open(st)) {
        tail.why = std::string("its ") + kindName(st) + " cannot be decoded: " + decoder.why;
        return tail;
    }
    const int64_t target = av_rescale_q(std::max<int64_t>(0, endUs - kTailUs), AV_TIME_BASE_Q, st->time_base);
    if (av_seek_frame(input, st->index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(input, -1, std::max<int64_t>(0, fileBytes - (int64_t(4) << 20)), AVSEEK_FLAG_BYTE) < 0)
        av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE);
    ff::PacketPtr packet = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    if (!packet || !frame) {
        tail.why = "out of memory";
        return tail;
    }
    for (int64_t read = 0; read < kMostTailPackets; ++read) {
        if (av_read_frame(input, packet.get()) < 0) break;
        if (packet->stream_index == st->index) {
            const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (t != AV_NOPTS_VALUE)
                tail.lastEndUs =
                    std::max(tail.lastEndUs, toUs(t + std::max<int64_t>(0, packet->duration), st->time_base));
            decoder.feed(packet.get(), frame.get());
        }
        av_packet_unref(packet.get());
    }
    const bool lastFailed = decoder.lastPacketFailed;
    decoder.feed(nullptr, frame.get());
    if (decoder.packets == 0) {
        tail.why = std::string("its ") + kindName(st) + " has no packets near its end (" + seconds(endUs) + ")";
        return tail;
    }
    if (decoder.frames == 0 || lastFailed) {
        tail.why = std::string("the last packets of its ") + kindName(st) + " do not decode" +
                   (decoder.why.empty() ? std::string() : ": " + decoder.why);
        return tail;
    }
    tail.decodes = true;
    return tail;
}

}  // namespace

FileEnd readFileEnd(const std::string& path, bool video, bool audio, int64_t sourceDurationUs, int64_t slackUs,
                    InputInterrupt& interrupt)
{
    FileEnd result;
    try {
        ff::InputContextPtr input;
        if (const OpenResult opened = openMediaInput(path, std::string(), interrupt, input); !opened) {
            result.why = failureText(openFailureReason(opened));
            return result;
        }
        const int64_t fileBytes = input->pb ? avio_size(input->pb) : -1;
        if (!indexWithinFile(input.get(), fileBytes, result.why) || !recordedSizesFit(path, result.why)) return result;
        std::vector<AVStream*> wanted;
        if (video) {
            const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (index < 0 || isAttachedPicture(input->streams[index])) {
                result.why = "it holds no picture";
                return result;
            }
            wanted.push_back(input->streams[index]);
        }
        if (audio) {
            const int index = chooseAudioStream(input.get());
            if (index < 0) {
                result.why = "it holds no sound";
                return result;
            }
            wanted.push_back(input->streams[index]);
        }
        // A stream that records its own length must reach it; streams that
        // do not must together reach the file's end (each may stop earlier,
        // as sound often does before the picture).
        const std::optional<int64_t> fileEnd = fileEndUs(input.get(), sourceDurationUs);
        int64_t reachedUs = std::numeric_limits<int64_t>::min();
        bool judgedByFile = false;
        for (AVStream* st : wanted) {
            const std::optional<int64_t> ownEnd = streamEndUs(input.get(), st);
            const std::optional<int64_t> endUs = ownEnd ? ownEnd : fileEnd;
            // nothing says where it ends: opening, the sizes and the streams must do
            if (!endUs) continue;
            const StreamTail tail = readStreamTail(input.get(), st, *endUs, fileBytes);
            if (!tail.decodes) {
                result.why = tail.why;
                return result;
            }
            // a stream's recorded length is exact to a packet or two
            if (ownEnd && tail.lastEndUs < *ownEnd - std::min(slackUs, kRecordedSlackUs)) {
                result.why = std::string("its ") + kindName(st) + " ends at " + seconds(tail.lastEndUs) + ", not " +
                             seconds(*ownEnd);
                return result;
            }
            if (!ownEnd) {
                judgedByFile = true;
                reachedUs = std::max(reachedUs, tail.lastEndUs);
            }
        }
        if (judgedByFile && reachedUs < *fileEnd - slackUs) {
            result.why = "its streams end at " + seconds(reachedUs) + ", not " + seconds(*fileEnd);
            return result;
        }
        result.complete = true;
    } catch (...) {
        result.why = "out of memory";
    }
    return result;
}

}  // namespace clipvale::engine
