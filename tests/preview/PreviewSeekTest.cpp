// The preview's position slider, picture steps and cut marks in the real
// window with the real player, on a clip whose pictures carry their own
// number (eight black or white bars, the lowest bit at the left), judged
// against each picture's time as ffprobe reads it.
#include "app/MainWindow.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "preview/PositionSlider.h"
#include "preview/PreviewPanel.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using testsupport::TestApp;
using testsupport::waitFor;

namespace {

constexpr int kLongWaitMs = 60000;
constexpr int kPictures = 150;  // 6 s at 25 pictures a second

struct Clip {
    QString file;
    QList<int64_t> timesUs;  // each picture's time from the file's start, in showing order
    int64_t durationUs = 0;
};

QString ffprobe(const QStringList& args)
{
    QProcess p;
    p.start("ffprobe", QStringList{"-v", "error"} + args);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

const Clip& numberedClip()
{
    static const Clip clip = [] {
        Clip c;
        c.file = testsupport::makeMedia(
            testsupport::scratchDir() + "/numbered.mp4",
            {"-f", "lavfi", "-i",
             "color=black:size=160x120:rate=25:duration=6,format=gray,"
             "geq=lum='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)',format=yuv420p",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6", "-shortest", "-c:v", "libx264",
             "-preset", "veryfast", "-bf", "2", "-g", "12", "-keyint_min", "12", "-sc_threshold", "0", "-c:a", "aac"});
        const QStringList format = ffprobe({"-show_entries", "format=start_time,duration", "-of", "csv=p=0", c.file})
                                       .trimmed()
                                       .split(',');
        const double startSec = format.value(0).toDouble();
        c.durationUs = std::llround(format.value(1).toDouble() * 1e6);
        const QStringList rows = ffprobe({"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time",
                                          "-of", "csv=p=0", c.file})
                                     .split('\n', Qt::SkipEmptyParts);
        for (const QString& row : rows) c.timesUs << std::llround((row.toDouble() - startSec) * 1e6);
        return c;
    }();
    return clip;
}

// The number the bars of the picture shown spell; -1 for none.
int shownNumber(const TForm1* f)
{
    const QImage picture = f->PanelPlay->currentFrame();
    if (picture.isNull()) return -1;
    int number = 0;
    for (int bar = 0; bar < 8; ++bar) {
        const int green = qGreen(picture.pixel((2 * bar + 1) * picture.width() / 16, picture.height() / 2));
        if (green > 200) number |= 1 << bar;
        else if (green > 55) return -1;
    }
    return number;
}

// The last picture at or before a time.
int pictureAt(const Clip& clip, int64_t timeUs)
{
    int n = 0;
    while (n + 1 < clip.timesUs.size() && clip.timesUs[n + 1] <= timeUs) ++n;
    return n;
}

class PreviewSeek : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("SDL_AUDIODRIVER", "dummy");
        ASSERT_EQ(numberedClip().timesUs.size(), kPictures);
        app = TestApp::create();
        app->show();
        f = app->form;
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f));
        f->ListView1->selectRow(f->ListView1->appendRow(numberedClip().file, true));
    }

    void TearDown() override
    {
        if (f) f->SpeedButtonSTOP->click();
    }

    // Plays, then pauses on whatever picture comes.
    void playAndPause()
    {
        f->SpeedButtonPLAY->click();
        ASSERT_TRUE(waitFor([&] { return f->PreviewPlaying && shownNumber(f) >= 0; }, kLongWaitMs));
        f->SpeedButtonPAUSE->click();
        ASSERT_TRUE(waitFor([&] { return settledOnAPicture(); }, kLongWaitMs));
    }

    // The window shows the player's picture, its time, and the slider there.
    bool settledOnAPicture()
    {
        const int n = shownNumber(f);
        return n >= 0 && f->PanelPlay->shownTimeUs() == f->Player1->ShownTimeUs() &&
               f->PanelPlay->shownTimeUs() == numberedClip().timesUs.value(n, -1);
    }

    // Waits until the picture shown is number n, in the panel and its time.
    bool showsPicture(int n)
    {
        return waitFor([&] { return shownNumber(f) == n && settledOnAPicture(); }, kLongWaitMs);
    }

    void expectPositionShown()
    {
        const int64_t shownUs = f->PanelPlay->shownTimeUs();
        EXPECT_EQ(f->TrackBarPosition->value(), shownUs / 1000);
        EXPECT_EQ(f->LabelPosition->text(), previewTimeText(shownUs));
    }

    // the time at the groove's point nearest the picture's own
    QPoint pointOf(int n) const { return {f->TrackBarPosition->xOfTime(numberedClip().timesUs[n]), f->TrackBarPosition->height() / 2}; }

    std::unique_ptr<TestApp> app;
    TForm1* f = nullptr;
};

}  // namespace

TEST(PreviewTimeText, HoursMinutesSecondsAndMilliseconds)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00:00.000"},          {83'456'000, "00:01:23.456"}, {83'456'999, "00:01:23.456"},
        {3'600'000'000, "01:00:00.000"}, {-5, "00:00:00.000"},      {kNoTimeValue, "00:00:00.000"},
    };
    for (const auto& [timeUs, text] : cases) EXPECT_EQ(previewTimeText(timeUs), text) << timeUs;
}

TEST_F(PreviewSeek, TheSliderFollowsThePictureAndSeeksWhereClickedOrDragged)
{
    // idle: nothing to seek in
    EXPECT_EQ(f->TrackBarPosition->maximum(), 0);
    EXPECT_EQ(f->LabelPosition->text(), "00:00:00.000");

    ASSERT_NO_FATAL_FAILURE(playAndPause());
    EXPECT_EQ(f->TrackBarPosition->maximum(), numberedClip().durationUs / 1000);
    expectPositionShown();

    // a click on the groove shows the last picture at or before the time there
    QSignalSpy seeks(f->PanelPlay, &PreviewPanel::seekRequested);
    for (const int target : {100, 37, 12, 143}) {
        SCOPED_TRACE(target);
        const QPoint at = pointOf(target);
        const int expected = pictureAt(numberedClip(), f->TrackBarPosition->timeAtX(at.x()));
        QTest::mouseClick(f->TrackBarPosition, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_FALSE(seeks.isEmpty());
        EXPECT_EQ(seeks.last().at(0).value<int64_t>(), f->TrackBarPosition->timeAtX(at.x()));
        ASSERT_TRUE(showsPicture(expected)) << "shows " << shownNumber(f);
        EXPECT_EQ(f->PanelPlay->shownTimeUs(), numberedClip().timesUs[expected]);
        expectPositionShown();
        EXPECT_TRUE(f->PreviewPaused) << "a seek leaves the preview paused";
    }

    // dragging the thumb seeks as it goes and ends where it is let go
    const QPoint from = pointOf(pictureAt(numberedClip(), f->PanelPlay->shownTimeUs()));
    const QPoint to = pointOf(60);
    seeks.clear();
    QTest::mousePress(f->TrackBarPosition, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(f->TrackBarPosition, (from + to) / 2);
    QTest::mouseMove(f->TrackBarPosition, to);
    QTest::mouseRelease(f->TrackBarPosition, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_GE(seeks.count(), 2) << "seeks along the way";
    const int64_t letGoUs = seeks.last().at(0).value<int64_t>();
    EXPECT_LE(std::abs(f->TrackBarPosition->xOfTime(letGoUs) - to.x()), 2) << "where the thumb was let go";
    const int dragged = pictureAt(numberedClip(), letGoUs);
    ASSERT_TRUE(showsPicture(dragged)) << "shows " << shownNumber(f);
    expectPositionShown();

    // stopped: back to nothing
    f->SpeedButtonSTOP->click();
    ASSERT_TRUE(waitFor([&] { return f->LabelPosition->text() == "00:00:00.000"; }));
    EXPECT_EQ(f->TrackBarPosition->maximum(), 0);
    EXPECT_EQ(f->TrackBarPosition->value(), 0);
}

TEST_F(PreviewSeek, LeftAndRightStepOnePictureWhereThePreviewHasTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(playAndPause());
    // from a key frame's neighbour across the key frame and back
    QTest::mouseClick(f->TrackBarPosition, Qt::LeftButton, Qt::NoModifier, pointOf(22));
    const int start = pictureAt(numberedClip(), f->TrackBarPosition->timeAtX(pointOf(22).x()));
    ASSERT_TRUE(showsPicture(start));

    for (QWidget* preview : {static_cast<QWidget*>(f->PanelPlay), static_cast<QWidget*>(f->TrackBarPosition)}) {
        SCOPED_TRACE(preview->objectName().toStdString());
        preview->setFocus();
        ASSERT_TRUE(preview->hasFocus());
        const int from = shownNumber(f);
        for (int n = from + 1; n <= from + 3; ++n) {
            QTest::keyClick(preview, Qt::Key_Right);
            ASSERT_TRUE(showsPicture(n)) << "shows " << shownNumber(f);
            expectPositionShown();
        }
        for (int n = from + 2; n >= from - 1; --n) {
            QTest::keyClick(preview, Qt::Key_Left);
            ASSERT_TRUE(showsPicture(n)) << "shows " << shownNumber(f);
            expectPositionShown();
        }
        EXPECT_TRUE(f->PreviewPaused);
        EXPECT_FALSE(f->PreviewPlaying);
    }

    // elsewhere the arrows are not the preview's
    QSignalSpy steps(f->PreviewStepForwardKey, &QAction::triggered);
    f->ListView1->setFocus();
    QTest::keyClick(f->ListView1, Qt::Key_Right);
    EXPECT_EQ(steps.count(), 0);

    // while playing a step pauses there
    f->SpeedButtonPLAY->click();
    ASSERT_TRUE(waitFor([&] { return f->PreviewPlaying; }, kLongWaitMs));
    f->PanelPlay->setFocus();
    QTest::keyClick(f->PanelPlay, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return f->PreviewPaused && !f->PreviewPlaying && settledOnAPicture(); }, kLongWaitMs));
}

TEST_F(PreviewSeek, TheCutsButtonsAndKeysHandOutTheShownPicturesTime)
{
    QSignalSpy starts(f->PanelPlay, &PreviewPanel::cutStartMarked);
    QSignalSpy ends(f->PanelPlay, &PreviewPanel::cutEndMarked);
    QSignalSpy clears(f->PanelPlay, &PreviewPanel::cutCleared);

    // nothing in the preview: nothing to mark
    for (QToolButton* button : {f->SpeedButtonSETSTART, f->SpeedButtonSETEND, f->SpeedButtonCLEARCUT}) button->click();
    EXPECT_EQ(starts.count() + ends.count() + clears.count(), 0);

    ASSERT_NO_FATAL_FAILURE(playAndPause());
    QTest::mouseClick(f->TrackBarPosition, Qt::LeftButton, Qt::NoModifier, pointOf(30));
    const int first = pictureAt(numberedClip(), f->TrackBarPosition->timeAtX(pointOf(30).x()));
    ASSERT_TRUE(showsPicture(first));
    const int64_t firstUs = numberedClip().timesUs[first];

    f->SpeedButtonSETSTART->click();
    ASSERT_EQ(starts.count(), 1);
    EXPECT_EQ(starts.takeFirst().at(0).value<int64_t>(), firstUs);
    f->PanelPlay->setFocus();
    QTest::keyClick(f->PanelPlay, Qt::Key_I);
    ASSERT_EQ(starts.count(), 1);
    EXPECT_EQ(starts.takeFirst().at(0).value<int64_t>(), firstUs);

    QTest::keyClick(f->PanelPlay, Qt::Key_Right);
    ASSERT_TRUE(showsPicture(first + 1));
    const int64_t nextUs = numberedClip().timesUs[first + 1];
    f->TrackBarPosition->setFocus();
    QTest::keyClick(f->TrackBarPosition, Qt::Key_O);
    ASSERT_EQ(ends.count(), 1);
    EXPECT_EQ(ends.takeFirst().at(0).value<int64_t>(), nextUs);
    f->SpeedButtonSETEND->click();
    ASSERT_EQ(ends.count(), 1);
    EXPECT_EQ(ends.takeFirst().at(0).value<int64_t>(), nextUs);

    f->SpeedButtonCLEARCUT->click();
    EXPECT_EQ(clears.count(), 1);
    EXPECT_EQ(starts.count(), 0);

    // while a run goes, the cut and the position are locked with the player's buttons
    f->LockCommands();
    for (QWidget* w : std::initializer_list<QWidget*>{f->TrackBarPosition, f->SpeedButtonSETSTART, f->SpeedButtonSETEND,
                                                      f->SpeedButtonCLEARCUT})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    f->PanelPlay->setFocus();
    QTest::keyClick(f->PanelPlay, Qt::Key_I);
    EXPECT_EQ(starts.count(), 0);
    f->UnlockCommands();
}

// The marks the window is given are drawn where their times lie on the groove.
TEST_F(PreviewSeek, TheSliderDrawsTheCutsMarks)
{
    ASSERT_NO_FATAL_FAILURE(playAndPause());
    PositionSlider* slider = f->TrackBarPosition;
    const QColor ink = slider->palette().color(QPalette::Active, QPalette::Highlight);
    auto inkAt = [&](int x) {
        const QImage face = slider->grab().toImage();
        for (int dx = -1; dx <= 1; ++dx)
            if (face.pixelColor(x + dx, 1) == ink) return true;
        return false;
    };
    const int64_t startUs = numberedClip().timesUs[25];
    const int64_t endUs = numberedClip().timesUs[120];
    const int startX = slider->xOfTime(startUs);
    const int endX = slider->xOfTime(endUs);
    ASSERT_LT(startX + 4, endX);
    EXPECT_FALSE(inkAt(startX));
    EXPECT_FALSE(inkAt(endX));

    struct Case {
        const char* what;
        std::optional<int64_t> start, end;
    };
    for (const Case& c : {Case{"both", startUs, endUs}, Case{"start only", startUs, {}}, Case{"end only", {}, endUs},
                          Case{"none", {}, {}}}) {
        SCOPED_TRACE(c.what);
        f->PanelPlay->setCutMarks(c.start, c.end);
        EXPECT_EQ(slider->cutStartUs(), c.start);
        EXPECT_EQ(slider->cutEndUs(), c.end);
        EXPECT_EQ(inkAt(startX), c.start.has_value());
        EXPECT_EQ(inkAt(endX), c.end.has_value());
    }
}

// The marks cut the row the preview shows: its cut holds the shown
// pictures' times, the slider draws them, the row's job carries them, an
// end before the start is refused and Clear Cut gives the whole file back.
TEST_F(PreviewSeek, TheMarksCutTheRowInThePreview)
{
    ASSERT_NO_FATAL_FAILURE(playAndPause());
    ASSERT_EQ(f->previewRow(), 0);
    QTest::mouseClick(f->TrackBarPosition, Qt::LeftButton, Qt::NoModifier, pointOf(30));
    const int first = pictureAt(numberedClip(), f->TrackBarPosition->timeAtX(pointOf(30).x()));
    ASSERT_TRUE(showsPicture(first));
    f->SpeedButtonSETSTART->click();
    f->PanelPlay->setFocus();
    for (int step = 0; step < 10; ++step) QTest::keyClick(f->PanelPlay, Qt::Key_Right);
    ASSERT_TRUE(showsPicture(first + 10));
    QTest::keyClick(f->PanelPlay, Qt::Key_O);

    const int64_t startUs = numberedClip().timesUs[first];
    const int64_t endUs = numberedClip().timesUs[first + 10];
    const convert::CutRange& cut = f->controller().row(0).cut;
    EXPECT_EQ(cut.start, convert::CutPoint::atTimeUs(startUs));
    EXPECT_EQ(cut.end, convert::CutPoint::atTimeUs(endUs));
    EXPECT_EQ(f->TrackBarPosition->cutStartUs(), startUs);
    EXPECT_EQ(f->TrackBarPosition->cutEndUs(), endUs);
    EXPECT_EQ(f->controller().choicesFor(0).cut, cut);

    // an end before the start changes nothing, and says why
    QTest::keyClick(f->PanelPlay, Qt::Key_Left);
    for (int step = 0; step < 10; ++step) QTest::keyClick(f->PanelPlay, Qt::Key_Left);
    ASSERT_TRUE(showsPicture(first - 1));
    app->dialogs.shownMessages.clear();
    f->SpeedButtonSETEND->click();
    EXPECT_EQ(app->dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(f->controller().row(0).cut.end, convert::CutPoint::atTimeUs(endUs));

    f->SpeedButtonCLEARCUT->click();
    EXPECT_TRUE(f->controller().row(0).cut.whole());
    EXPECT_EQ(f->TrackBarPosition->cutStartUs(), std::nullopt);
    EXPECT_EQ(f->TrackBarPosition->cutEndUs(), std::nullopt);
}
