// The engine object the module hands to the program.
#pragma once

#include "engine/EngineApi.h"

#include <memory>

namespace clipvale::engine {

// nullptr when the FFmpeg libraries found at run time are not the ones the
// module was built against.
std::unique_ptr<Engine> createFfmpegEngine();

}  // namespace clipvale::engine
