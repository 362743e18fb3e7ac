// How the engine object builds its parts; each part lives in its own file.
#pragma once

#include "engine/EngineApi.h"

#include <memory>

namespace clipvale::engine {

std::unique_ptr<Transcoder> createFfmpegTranscoder();  // Transcoder.cpp
std::unique_ptr<Prober> createFfmpegProber();          // Prober.cpp
std::unique_ptr<Player> createFfmpegPlayer();          // Player.cpp
// Opens SDL's audio subsystem once per process; false when that fails.
bool initPlayerAudio();                                 // Player.cpp

}  // namespace clipvale::engine
