// Placeholder until the player lands.
#include "engine/module/Factories.h"
namespace clipvale::engine {
std::unique_ptr<Player> createFfmpegPlayer() { return nullptr; }
bool initPlayerAudio() { return false; }
}
