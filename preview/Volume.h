// The volume sliders' steps: the advanced slider decides the volume, the
// simple one only moves it.
#pragma once

#include <QString>

namespace preview {

struct VolumeStep {
    QString label;  // "100%"
    int level;      // engine scale: samples are multiplied by level / 256
};

// The step of an advanced slider position (0 top, loudest); positions
// beyond the ends take the end's step.
VolumeStep volumeStep(int advancedPosition);
// The advanced slider position a simple slider position moves it to.
int advancedPositionFor(int simplePosition);
// The simple slider's label: 20% per position.
QString simpleVolumeLabel(int simplePosition);

}  // namespace preview
