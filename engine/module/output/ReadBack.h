// Reading a written file back the way a player would: opening it is not
// enough. A copied stream whose codec header is damaged opens and then
// decodes to nothing; a file cut short keeps the index of its full length
// and opens as if whole. These checks decode packets: the first ones of a
// file just written, the last ones of a file an earlier run left.
//
// Plain functions; each runs on the calling thread, which blocks on the
// file's reads (bounded by the interrupt given, and by a packet budget).
#pragma once

#include "engine/FailureKind.h"
#include "engine/module/common/FfUtil.h"
#include "engine/module/common/SourceInput.h"

#include <cstdint>
#include <string>

namespace clipvale::engine {

// The picture and sound streams of an opened file each decode at least one
// frame from their first packets. At most a few dozen packets per stream
// are read (the file is read from its current position, the start after
// opening). On false, `why` names the stream and `kind` is the row's
// failure (the picture or the sound "could not be decoded").
bool firstPacketsDecode(AVFormatContext* input, FailureKind& kind, std::string& why);

// What an earlier output shows at its end.
struct FileEnd {
    bool complete = false;
    std::string why;  // what is missing, when not complete
};

// Whether the file at `path` is whole to its end: every byte range its
// index names lies within the file, and the last packets of the picture
// (when `video`) and the sound (when `audio`) are there and decode, ending
// where the file says its streams end (or, for a container that records no
// length, within `slackUs` of `sourceDurationUs`). A source of unknown
// length (kNoTimeValue or below 1) leaves only the index and decoding tests.
FileEnd readFileEnd(const std::string& path, bool video, bool audio, int64_t sourceDurationUs, int64_t slackUs,
                    InputInterrupt& interrupt);

}  // namespace clipvale::engine
