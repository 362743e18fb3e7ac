// Placeholder until the prober lands.
#include "engine/module/Factories.h"
namespace clipvale::engine {
std::unique_ptr<Prober> createFfmpegProber() { return nullptr; }
}
