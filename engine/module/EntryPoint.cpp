/*
 * Hands out the engine through an unmangled C symbol; the caller owns it, and a version mismatch
 * or an exception gives nullptr.
 */
#include "engine/EngineApi.h"
#include "engine/module/Engine.h"

#include <exception>

extern "C" __attribute__((visibility("default"))) clipvale::engine::Engine* clipvale_engine_create(int apiVersion)
{
    if (apiVersion != clipvale::engine::kEngineApiVersion) return nullptr;
    try {
        return clipvale::engine::createFfmpegEngine().release();
    } catch (...) {
        return nullptr;
    }
}
