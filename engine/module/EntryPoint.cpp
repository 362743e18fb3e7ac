#include "engine/EngineApi.h"

// Placeholder until the engine lands.
extern "C" __attribute__((visibility("default"))) clipvale::engine::Engine* clipvale_engine_create(int)
{
    return nullptr;
}
