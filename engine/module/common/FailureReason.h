// Which failure an FFmpeg or system error code means, seen from the file it
// was met on. The kinds, their sentences and their retry classes are public:
// engine/FailureKind.h.
//
// Plain functions over constant tables; callable from any thread.
#pragma once

#include "engine/FailureKind.h"

namespace clipvale::engine::reason {

// Which file an error code was met on decides how it reads: EACCES on the
// source means it cannot be read, on the output that the folder refuses us.
enum class Side { Source, Output };

// The kind for an FFmpeg or errno-style code (AVERROR(...)) met on `side`.
// Encoders and muxers answer a refusal with codes such as EPERM or ENOENT
// too: on the output side, such codes speak of the folder only for a
// `fileOperation` (creating, writing, renaming the file itself).
FailureKind forCode(Side side, int averror, bool fileOperation = false);

}  // namespace clipvale::engine::reason
