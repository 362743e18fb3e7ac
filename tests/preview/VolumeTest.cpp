// The two volume sliders: the steps of the advanced one and the one-way
// coupling from the simple one.
#include "tests/profiles/ProfilesTestSupport.h"

#include <QLabel>
#include <QSlider>

using namespace profilestest;

// Moves each slider in the window and reads back the labels, the other slider and
// JobParameters.VolumeLevel. TrackBar1 counts down from the loudest, so 0 is 200% and 10 is
// silence. TrackBar2 counts up, and moving it sets TrackBar1 to 10 minus its value: 3 gives 7,
// which is 60%.
TEST(Volume, AdvancedSliderSteps)
{
    const struct {
        const char* label;
        // The level is not linear in the label: 80% is 200, 100% is 255, and the last step alone
        // jumps from 450 to 600.
        int level;
    } steps[] = {{"200%", 600}, {"180%", 450}, {"160%", 400}, {"140%", 350}, {"120%", 300}, {"100%", 255},
                 {"80%", 200},  {"60%", 150},  {"40%", 100},  {"20%", 50},   {"0%", 0}};
    auto app = startApp();
    TForm1* f = app->form;
    EXPECT_EQ(f->LabelVolume->text(), "100%");
    EXPECT_EQ(f->LabelTrackBar2->text(), "100%");
    EXPECT_EQ(f->JobParameters.VolumeLevel, 255);
    // Position 5 comes last because the window starts at 100%, and setting a slider to the value
    // it already has emits no change.
    for (int position : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 5}) {
        f->TrackBar1->setValue(position);
        EXPECT_EQ(f->LabelVolume->text(), steps[position].label) << position;
        EXPECT_EQ(f->JobParameters.VolumeLevel, steps[position].level) << position;
        // the coupling runs one way only
        EXPECT_EQ(f->TrackBar2->value(), 5);
        EXPECT_EQ(f->LabelTrackBar2->text(), "100%");
    }
}

TEST(Volume, SimpleSliderMovesAdvancedSlider)
{
    const struct {
        int simple;
        int advanced;
        const char* label;
        int level;
    } cases[] = {{10, 0, "200%", 600}, {3, 7, "60%", 150}, {0, 10, "0%", 0}, {6, 4, "120%", 300}};
    auto app = startApp();
    TForm1* f = app->form;
    f->UseSimpleView1->trigger();
    for (const auto& c : cases) {
        f->TrackBar2->setValue(c.simple);
        EXPECT_EQ(f->TrackBar1->value(), c.advanced) << c.simple;
        EXPECT_EQ(f->LabelTrackBar2->text(), c.label) << c.simple;
        EXPECT_EQ(f->LabelVolume->text(), c.label) << c.simple;
        EXPECT_EQ(f->JobParameters.VolumeLevel, c.level) << c.simple;
    }
}
