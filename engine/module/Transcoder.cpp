// Placeholder until the transcoder lands.
#include "engine/module/Factories.h"
namespace clipvale::engine {
std::unique_ptr<Transcoder> createFfmpegTranscoder() { return nullptr; }
}
