// Preview playback with the real player on generated clips: the commands, the
// flags that follow the player's notices, and what the surface shows.
#include "app/MainWindow.h"
#include "filelist/FileList.h"
#include "preview/PreviewPanel.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TestApp;
using testsupport::waitFor;

namespace {

bool allBlack(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if ((rgb.pixel(x, y) & 0xffffff) != 0) return false;
    return !rgb.isNull();
}

// some pixel clearly lit: the test pattern is bright and colourful
bool showsPicture(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2)
        for (int x = 0; x < rgb.width(); x += 2)
            if (qGray(rgb.pixel(x, y)) > 60) return true;
    return false;
}

QImage surface(const TestApp& app) { return app.form->PanelPlay->grab().toImage(); }

// long enough that pausing never races the end of the clip
QString fiveSecondClip()
{
    static const QString clip = testsupport::makeMedia(
        testsupport::scratchDir() + "/preview-5s.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=5", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
    return clip;
}

struct Flags {
    bool playing, paused;
    bool operator==(const Flags&) const = default;
};
Flags flagsOf(const TestApp& app) { return {app.form->PreviewPlaying, app.form->PreviewPaused}; }
std::ostream& operator<<(std::ostream& os, const Flags& f)
{
    return os << "{playing " << f.playing << ", paused " << f.paused << "}";
}

}  // namespace

TEST(PreviewPlayback, PlayPauseResumeStopFollowThePlayer)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    const int clipRow = f->ListView1->appendRow(fiveSecondClip(), true);
    const int junkRow = f->ListView1->appendRow(testsupport::notMedia(), true);

    // nothing selected: play does nothing
    f->ListView1->clearSelection();
    f->ListView1->setCurrentItem(nullptr);
    ASSERT_EQ(f->ListView1->selectedRow(), -1);
    f->SpeedButtonPLAY->click();
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
    EXPECT_TRUE(app->dialogs.shownMessages.empty());

    // pause while idle does nothing
    f->SpeedButtonPAUSE->click();
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));

    f->ListView1->selectRow(clipRow);
    f->SpeedButtonPLAY->click();
    ASSERT_TRUE(waitFor([&] { return f->PreviewPlaying && showsPicture(surface(*app)); }));
    EXPECT_FALSE(f->PanelPlay->currentFrame().isNull());

    // play while playing neither switches files nor complains
    f->ListView1->selectRow(junkRow);
    f->SpeedButtonPLAY->click();
    EXPECT_TRUE(f->PreviewPlaying);
    EXPECT_TRUE(app->dialogs.shownMessages.empty());

    f->SpeedButtonPAUSE->click();
    EXPECT_EQ(flagsOf(*app), (Flags{false, true}));
    QCoreApplication::processEvents();
    EXPECT_EQ(flagsOf(*app), (Flags{false, true}));  // the player's notice agrees
    f->SpeedButtonPAUSE->click();                     // pause while paused does nothing
    EXPECT_EQ(flagsOf(*app), (Flags{false, true}));

    // with another row selected, play resumes the paused file
    f->SpeedButtonPLAY->click();
    ASSERT_TRUE(waitFor([&] { return f->PreviewPlaying; }));
    EXPECT_TRUE(app->dialogs.shownMessages.empty()) << "the junk row must not have been opened";
    EXPECT_TRUE(showsPicture(surface(*app)));

    // the pop-up's stop is the stop button
    f->StopPlaying1->trigger();
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
    EXPECT_TRUE(f->PanelPlay->currentFrame().isNull());
    EXPECT_TRUE(allBlack(surface(*app)));
    waitFor([] { return false; }, 200);  // late notices must not bring a picture or a flag back
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
    EXPECT_TRUE(allBlack(surface(*app)));

    // stop with nothing playing is harmless
    f->SpeedButtonSTOP->click();
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
    EXPECT_TRUE(allBlack(surface(*app)));
    EXPECT_TRUE(app->dialogs.shownMessages.empty());
}

TEST(PreviewPlayback, FileThatCannotBePlayedShowsTheMessageAndStaysIdle)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    f->ListView1->selectRow(f->ListView1->appendRow(testsupport::notMedia(), true));

    f->PlayThisVideo1->trigger();
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    const ShownMessage& m = app->dialogs.shownMessages.front();
    EXPECT_EQ(m.text, "Cannot play this video file");
    EXPECT_EQ(m.caption, "Clipvale");
    EXPECT_EQ(m.icon, MsgIcon::None);
    EXPECT_EQ(m.buttons, int(mbOK));
    QCoreApplication::processEvents();
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
    EXPECT_TRUE(allBlack(surface(*app)));
}

TEST(PreviewPlayback, PlayingToTheEndReturnsToIdle)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    // a name ending in a blank is still the file's name
    const QString clip = testsupport::freshDir("preview-end") + "/plays to the end.mp4 ";
    ASSERT_TRUE(QFile::copy(testsupport::videoWithSound(), clip));
    f->ListView1->selectRow(f->ListView1->appendRow(clip, true));

    f->PlayThisVideo1->trigger();
    ASSERT_TRUE(waitFor([&] { return f->PreviewPlaying; }));
    ASSERT_TRUE(waitFor([&] { return !f->PreviewPlaying; }, 60000));
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
    EXPECT_TRUE(waitFor([&] { return allBlack(surface(*app)); }));

    // and the same row plays again
    f->SpeedButtonPLAY->click();
    ASSERT_TRUE(waitFor([&] { return f->PreviewPlaying; }));
    f->SpeedButtonSTOP->click();
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
}

TEST(PreviewPlayback, ARowWhoseNameIsNotUtf8Plays)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    const QByteArray clip = QFile::encodeName(testsupport::freshDir("preview-bytes")) + "/clip\xff.mp4";
    // std::filesystem takes the bytes as they are
    std::filesystem::copy_file(QFile::encodeName(testsupport::videoWithSound()).toStdString(), clip.toStdString());
    // as a drop adds it: the caption shows the name, the row keeps its bytes
    const int row = f->ListView1->appendRow(QString::fromUtf8(clip), true);
    f->ListView1->setSourcePath(row, clip);
    f->ListView1->selectRow(row);

    f->SpeedButtonPLAY->click();
    EXPECT_TRUE(waitFor([&] { return f->PreviewPlaying; })) << "the file itself was opened, not its caption";
    f->SpeedButtonSTOP->click();
}

TEST(PreviewPlayback, ClosingTheWindowWhilePlayingIsSafe)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    f->ListView1->selectRow(f->ListView1->appendRow(fiveSecondClip(), true));
    f->SpeedButtonPLAY->click();
    ASSERT_TRUE(waitFor([&] { return f->PreviewPlaying && !f->PanelPlay->currentFrame().isNull(); }));
    app.reset();  // the player must not paint into a destroyed surface
    waitFor([] { return false; }, 300);
}

TEST(PreviewPlayback, PlayEndsSilentlyWhenThePlayerCannotBeLoaded)
{
    // a program folder without the engine module
    auto app = TestApp::create(false, testsupport::freshDir("no-engine") + "/");
    TForm1* f = app->form;
    const size_t messagesBefore = app->dialogs.shownMessages.size();
    f->ListView1->selectRow(f->ListView1->appendRow(testsupport::videoWithSound(), true));
    f->SpeedButtonPLAYClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(app->dialogs.shownMessages.size(), messagesBefore);
    EXPECT_EQ(flagsOf(*app), (Flags{false, false}));
    EXPECT_TRUE(f->PanelPlay->currentFrame().isNull());
}
