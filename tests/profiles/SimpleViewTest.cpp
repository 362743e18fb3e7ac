// The simple view: quality levels steering the advanced bitrate lists, the
// copied lists, the defaults an entry sets, the view switch; and the AVI
// audio-codec rule that follows a video-codec pick.
#include "tests/profiles/ProfilesTestSupport.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>

using namespace profilestest;
using L = QStringList;

namespace {

// The values double as row numbers in the quality lists, so the order has to stay best to worst:
// Highest is row 0 and Lowest is row 4.
enum Level { Highest, Higher, Normal, Lower, Lowest };

// Switches views by triggering the menu action after the first show, so the tests go through the
// window's own handler. GroupBox3 showing is taken as the sign that the switch happened.
std::unique_ptr<testsupport::TestApp> simpleViewApp()
{
    auto app = startApp();
    app->form->UseSimpleView1->trigger();
    EXPECT_FALSE(app->form->GroupBox3->isHidden());
    return app;
}

}  // namespace

// Which bitrate each quality level picks: ProfileRulesTest, on the plain lists.

TEST(SimpleView, AudioOnlyEntryUsesAudioQuality)
{
    auto app = simpleViewApp();
    TForm1* f = app->form;
    // An entry without video leaves the video quality list empty, hence the index of -1. The audio
    // quality list keeps its five rows and now steers the audio bitrate.
    pickText(f->ComboOutputFormat, "MP3 - Mpeg Layer3 Audio (*.mp3)");
    EXPECT_EQ(f->ComboBoxVideoQuality->count(), 0);
    EXPECT_EQ(f->ComboBoxVideoQuality->currentIndex(), -1);
    EXPECT_EQ(f->ComboBoxAudioQuality->count(), 5);
    // Indexed by Level, so Normal, which is 2, expects "128 Kbps".
    const char* byLevel[] = {"320 Kbps", "192 Kbps", "128 Kbps", "96 Kbps", "64 Kbps"};
    for (int level = Highest; level <= Lowest; ++level) {
        pick(f->ComboBoxAudioQuality, level);
        EXPECT_EQ(f->ComboAudioBitrate->currentText(), byLevel[level]) << level;
    }
}

TEST(SimpleView, AudioQualityOnVideoEntryReappliesVideoLevelOnly)
{
    auto app = simpleViewApp();
    TForm1* f = app->form;
    pickText(f->ComboOutputFormat, "AVI - Audio Video Interleave (*.avi)");
    pick(f->ComboBoxVideoQuality, Normal);
    ASSERT_EQ(f->ComboVideoBitrate->currentText(), "2500 Kbps");
    // Moves the bitrate by code, which emits no activated signal. The list would stay on its first
    // row unless the audio pick below applies the video level Normal again.
    f->ComboVideoBitrate->setCurrentIndex(0);
    pick(f->ComboBoxAudioQuality, Lowest);
    EXPECT_EQ(f->ComboVideoBitrate->currentText(), "2500 Kbps");
    // Lowest gives "64 Kbps" on the audio-only MP3 entry, but on an entry with video the audio
    // bitrate stays where it was.
    EXPECT_EQ(f->ComboAudioBitrate->currentText(), "128 Kbps");
}

TEST(SimpleView, AdvancedViewIgnoresQualityPicks)
{
    auto app = startApp();
    TForm1* f = app->form;
    // Nothing has triggered the simple view, so the window is still in the advanced view it starts
    // in. The bitrates expected below are the ones this entry sets, untouched by the two Lowest
    // picks.
    pickText(f->ComboOutputFormat, "MP4 - MPEG4 Video (*.mp4)");
    pick(f->ComboBoxVideoQuality, Lowest);
    pick(f->ComboBoxAudioQuality, Lowest);
    EXPECT_EQ(f->ComboVideoBitrate->currentText(), "6000 Kbps");
    EXPECT_EQ(f->ComboAudioBitrate->currentText(), "128 Kbps");
}

TEST(SimpleView, EntryDefaultsForChannelsAndQuality)
{
    // The channel column is a row number in the channel lists, where 3GP alone starts on row 1.
    // The last column is the row its video quality starts on.
    const struct {
        const char* entry;
        int channel;
        int videoQuality;
    } cases[] = {
        {"3GP - Mobile Video Format (*.3gp)", 1, Highest},
        {"3G2 - Mobile Video Format (*.3g2)", 0, Highest},
        {"Samsung Galaxy Series (*.mp4)", 0, Normal},
        {"RM - Real Video (*.rm)", 0, Normal},
        {"FLV - Flash Video (*.flv)", 0, Highest},
        {"Apple iPhone (*.mp4)", 0, Highest},
    };
    // One window serves all the cases, so each entry has to set its defaults over whatever the
    // entry before it left behind.
    auto app = simpleViewApp();
    TForm1* f = app->form;
    for (const auto& c : cases) {
        // Takes the audio quality off Highest first. Without this the Highest check below could
        // pass on a row left over from the previous case.
        pick(f->ComboBoxAudioQuality, Lower);
        pickText(f->ComboOutputFormat, c.entry);
        EXPECT_EQ(f->ComboAudioChannels->currentIndex(), c.channel) << c.entry;
        EXPECT_EQ(f->ComboBoxAudioChannels->currentIndex(), c.channel) << c.entry;
        EXPECT_EQ(f->ComboBoxVideoQuality->currentIndex(), c.videoQuality) << c.entry;
        EXPECT_EQ(f->ComboBoxAudioQuality->currentIndex(), Highest) << c.entry;
        // the copies match the advanced lists
        EXPECT_EQ(items(f->ComboBoxVideoSize), items(f->ComboVideoSize)) << c.entry;
        EXPECT_EQ(f->ComboBoxVideoSize->currentIndex(), f->ComboVideoSize->currentIndex()) << c.entry;
        EXPECT_EQ(items(f->ComboBoxVideoFramerate), items(f->ComboVideoFramerate)) << c.entry;
        EXPECT_EQ(f->ComboBoxVideoFramerate->currentText(), f->ComboVideoFramerate->currentText()) << c.entry;
    }
    // an audio-only entry empties the video quality list but keeps the audio one
    pick(f->ComboBoxAudioQuality, Lower);
    pickText(f->ComboOutputFormat, "WMA - Windows Media Audio (*.wma)");
    EXPECT_EQ(f->ComboBoxVideoQuality->count(), 0);
    // The entries with video above reset Lower to Highest; this one leaves the pick alone.
    EXPECT_EQ(f->ComboBoxAudioQuality->currentIndex(), Lower);
    EXPECT_EQ(f->ComboBoxVideoSize->count(), 0);
}

TEST(SimpleView, PicksInCopiedListsReachTheAdvancedLists)
{
    auto app = simpleViewApp();
    TForm1* f = app->form;
    pickText(f->ComboOutputFormat, "AVI - Audio Video Interleave (*.avi)");
    // The names differ by little: the ComboBox lists are the simple view's copies, and the Combo
    // lists without "Box" are the advanced originals. Picks go into the copies and are checked in
    // the originals.
    pickText(f->ComboBoxVideoSize, "352 x 288 (CIF)");
    pickText(f->ComboBoxVideoFramerate, "25.0 fps [PAL]");
    pickText(f->ComboBoxAudioChannels, "Mono");
    EXPECT_EQ(f->ComboVideoSize->currentText(), "352 x 288 (CIF)");
    EXPECT_EQ(f->ComboVideoFramerate->currentText(), "25.0 fps [PAL]");
    EXPECT_EQ(f->ComboAudioChannels->currentText(), "Mono");
}

TEST(SimpleView, SwitchingViews)
{
    auto app = startApp();
    TForm1* f = app->form;
    // The advanced view is the starting state. GroupBox1 and GroupBox2 show with it, GroupBox3 and
    // GroupBox4 with the simple view, and a switch has to turn over both pairs.
    EXPECT_TRUE(f->UseAdvanceView2->isChecked());
    EXPECT_FALSE(f->GroupBox1->isHidden());
    EXPECT_TRUE(f->GroupBox3->isHidden());

    // Picked while the advanced view shows. The order matters, because the same entry picked later
    // in the simple view ends with another video quality.
    pickText(f->ComboOutputFormat, "FLV - Flash Video (*.flv)");
    // Kept to show that the switch only displays a quality level and leaves the bitrate as the
    // entry set it.
    const QString bitrate = f->ComboVideoBitrate->currentText();
    f->TrackBar1->setValue(3);  // 140%
    f->UseSimpleView1->trigger();
    EXPECT_TRUE(f->UseSimpleView1->isChecked());
    EXPECT_FALSE(f->UseAdvanceView2->isChecked());
    EXPECT_FALSE(f->GroupBox3->isHidden());
    EXPECT_FALSE(f->GroupBox4->isHidden());
    EXPECT_TRUE(f->GroupBox1->isHidden());
    EXPECT_TRUE(f->GroupBox2->isHidden());
    // FLV shows "Normal" in both, without applying it
    EXPECT_EQ(f->ComboBoxVideoQuality->currentText(), "Normal");
    EXPECT_EQ(f->ComboBoxAudioQuality->currentText(), "Normal");
    EXPECT_EQ(f->ComboVideoBitrate->currentText(), bitrate);
    // the simple slider already stood in the middle: the 140% stays
    EXPECT_EQ(f->LabelTrackBar2->text(), "100%");
    EXPECT_EQ(f->JobParameters.VolumeLevel, 350);

    // choosing FLV while the simple view shows gives "Highest"
    pickText(f->ComboOutputFormat, "MP4 - MPEG4 Video (*.mp4)");
    // MP4 comes in between so that this is a real change of entry. The switch showed "Normal" for
    // FLV, while the pick itself sets "Highest".
    pickText(f->ComboOutputFormat, "FLV - Flash Video (*.flv)");
    EXPECT_EQ(f->ComboBoxVideoQuality->currentText(), "Highest");

    // back to the advanced view: its slider returns to the middle, 100%
    f->UseAdvanceView2->trigger();
    EXPECT_TRUE(f->UseAdvanceView2->isChecked());
    EXPECT_FALSE(f->UseSimpleView1->isChecked());
    EXPECT_FALSE(f->GroupBox1->isHidden());
    EXPECT_TRUE(f->GroupBox3->isHidden());
    // Moving the slider back also rewrites the job's volume, from 350 at position 3 to 255 at
    // position 5, so the 140% does not survive the round trip.
    EXPECT_EQ(f->TrackBar1->value(), 5);
    EXPECT_EQ(f->LabelVolume->text(), "100%");
    EXPECT_EQ(f->JobParameters.VolumeLevel, 255);
}

// The window runs the codec rule on a user's video-codec pick; the rule's
// cases are in ProfileRulesTest.
TEST(CodecRule, AviVideoCodecPickRunsTheRule)
{
    auto app = startApp();
    TForm1* f = app->form;
    pickText(f->ComboOutputFormat, "AVI - Audio Video Interleave (*.avi)");
    // Row 2 would still exist in the shorter list that H264 brings, so ending on row 0 shows that
    // the rule drops the earlier choice.
    f->ComboAudioCodec->setCurrentIndex(2);
    pickText(f->ComboVideoCodec, "H264");
    EXPECT_EQ(items(f->ComboAudioCodec), (L{"mp3", "mp2", "ac3"}));
    EXPECT_EQ(f->ComboAudioCodec->currentIndex(), 0);
}
