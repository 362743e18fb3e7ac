// Placeholder until the engine lands.
#include "engine/EngineApi.h"
