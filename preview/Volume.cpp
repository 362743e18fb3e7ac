// The advanced slider decides the volume; the simple one only moves it.
#include "app/MainWindow.h"

#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <iterator>

namespace {

struct VolumeStep {
    const char* label;
    int level;  // engine scale: samples are multiplied by level / 256
};

// By TrackBar1 position, top (loudest) to bottom.
constexpr VolumeStep kVolumeSteps[] = {
    {"200%", 600}, {"180%", 450}, {"160%", 400}, {"140%", 350}, {"120%", 300}, {"100%", 255},
    {"80%", 200},  {"60%", 150},  {"40%", 100},  {"20%", 50},   {"0%", 0},
};
constexpr int kLastStep = int(std::size(kVolumeSteps)) - 1;

}  // namespace

void TForm1::TrackBar1Change()
{
    const int position = std::clamp(TrackBar1->value(), 0, kLastStep);
    LabelVolume->setText(QString::fromLatin1(kVolumeSteps[position].label));
    JobParameters.VolumeLevel = kVolumeSteps[position].level;
}

void TForm1::TrackBar2Change()
{
    const int q = std::clamp(TrackBar2->value(), 0, kLastStep);
    TrackBar1->setValue(kLastStep - q);
    LabelTrackBar2->setText(QString::number(q * 20) + QLatin1Char('%'));
}
