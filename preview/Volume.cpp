/*
 * Maps slider positions to volume labels and levels through one table, clamping positions outside
 * it to the nearest end.
 */
#include "preview/Volume.h"

#include <algorithm>
#include <iterator>

namespace preview {

namespace {

struct Step {
    const char* label;
    int level;
};

// By TrackBar1 position, top (loudest) to bottom.
constexpr Step kVolumeSteps[] = {
    {"200%", 600}, {"180%", 450}, {"160%", 400}, {"140%", 350}, {"120%", 300}, {"100%", 255},
    {"80%", 200},  {"60%", 150},  {"40%", 100},  {"20%", 50},   {"0%", 0},
};
constexpr int kLastStep = int(std::size(kVolumeSteps)) - 1;

}  // namespace

VolumeStep volumeStep(int advancedPosition)
{
    const Step& step = kVolumeSteps[std::clamp(advancedPosition, 0, kLastStep)];
    return {QString::fromLatin1(step.label), step.level};
}

int advancedPositionFor(int simplePosition)
{
    // The sliders run in opposite directions: simple position 10 gives advanced position 0, which
    // is 200% and level 600, while 5 stays 5.
    return kLastStep - std::clamp(simplePosition, 0, kLastStep);
}

QString simpleVolumeLabel(int simplePosition)
{
    return QString::number(std::clamp(simplePosition, 0, kLastStep) * 20) + QLatin1Char('%');
}

}  // namespace preview
