// Rows with settings of their own: one run over rows in different entries,
// the Output cell and its tooltip, and the kept list that brings them back.
#include "tests/convert/ConvertTestSupport.h"

#include "app/WindowState.h"
#include "filelist/ListKeeper.h"

#include <QFile>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

#include <gtest/gtest.h>

using namespace converttest;
using testsupport::probe;
using testsupport::probeStream;

namespace {

// Gives the row the window's settings as they stand once `entry` is chosen.
void giveRowEntry(testsupport::TestApp& app, int row, const QString& entry)
{
    ASSERT_TRUE(chooseEntry(app.form, entry));
    app.form->ListView1->selectRow(row);
    app.form->ApplySettingsToRows1Click();
    ASSERT_TRUE(app.form->controller().row(row).own.has_value());
}

}  // namespace

TEST(RowSettings, RowsInThreeEntriesConvertInOneRunEachWithItsOwn)
{
    auto app = realApp();
    const QString clip = shortClip();
    addFiles(*app, {clip, copyOf(clip, testsupport::freshDir("second") + "/second.mp4"),
                    copyOf(clip, testsupport::freshDir("third") + "/third.mp4")});
    ASSERT_EQ(app->form->ListView1->rowCount(), 3);
    giveRowEntry(*app, 0, "AVI - Audio Video Interleave (*.avi)");
    giveRowEntry(*app, 1, "MP3 - Mpeg Layer3 Audio (*.mp3)");
    // the window goes on to a third entry; the rows above keep theirs
    ASSERT_TRUE(chooseEntry(app->form, "FLV - Flash Video (*.flv)"));
    TForm1* form = app->form;
    // the third row converts a cut of its file: 0.2 s to 0.8 s
    const QString durationBefore = form->ListView1->cell(2, cellDuration);
    convert::CutRange cut;
    cut.start = convert::CutPoint::atTimeUs(200000);
    cut.end = convert::CutPoint::atFrame(20);  // 0.8 s at 25 pictures a second
    EXPECT_EQ(form->controller().setCut(2, cut), QString());
    EXPECT_NE(form->ListView1->cell(2, cellDuration), durationBefore);
    // a cut the file cannot give is refused with its reason and changes nothing
    convert::CutRange past;
    past.start = convert::CutPoint::atTimeUs(60'000'000);
    EXPECT_FALSE(form->controller().setCut(2, past).isEmpty());
    EXPECT_EQ(form->controller().row(2).cut, cut);
    EXPECT_EQ(form->ListView1->cell(0, cellOutput), "AVI");
    EXPECT_EQ(form->ListView1->cell(1, cellOutput), "MP3");
    EXPECT_EQ(form->ListView1->cell(2, cellOutput), "FLV");
    // the tooltip says what differs from the window's settings now
    const QString tip = form->ListView1->cellToolTip(0, cellOutput);
    EXPECT_TRUE(tip.startsWith("Settings of its own:")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("Output: AVI - Audio Video Interleave (*.avi)")) << tip.toStdString();
    EXPECT_TRUE(form->ListView1->cellToolTip(2, cellOutput).isEmpty());

    form->EditOutputFolder->setText(testsupport::freshDir("own-settings-out"));
    ASSERT_TRUE(runToEnd(*app));
    const QStringList outputs = form->RowOutputPaths();
    ASSERT_EQ(outputs.size(), 3);
    const struct {
        const char* format;
        const char* videoCodec;  // "" none
        const char* audioCodec;
    } expected[] = {{"avi", "mpeg4", "mp3"}, {"mp3", "", "mp3"}, {"flv", "flv1", "mp3"}};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(form->ListView1->cell(row, cellProgress), "Done");
        const QJsonObject probed = probe(outputs[row]);
        EXPECT_TRUE(probed.value("format").toObject().value("format_name").toString().contains(expected[row].format));
        EXPECT_EQ(probeStream(probed, "video").value("codec_name").toString(), expected[row].videoCodec);
        EXPECT_EQ(probeStream(probed, "audio").value("codec_name").toString(), expected[row].audioCodec);
    }
    // the cut row lasts its cut: 15 pictures
    const QJsonObject cutVideo = probeStream(probe(outputs[2]), "video");
    const double seconds = probe(outputs[2]).value("format").toObject().value("duration").toString().toDouble();
    EXPECT_NEAR(seconds, 0.6, 0.08) << cutVideo.value("nb_frames").toString().toStdString();

    // given back, a row follows the window again
    form->ListView1->selectRow(0);
    form->FollowWindowSettings1Click();
    EXPECT_FALSE(form->controller().row(0).own.has_value());
    EXPECT_EQ(form->ListView1->cell(0, cellOutput), "FLV");
    EXPECT_TRUE(form->ListView1->cellToolTip(0, cellOutput).isEmpty());
}

TEST(RowSettings, TheKeptListBringsARowsOwnSettingsBack)
{
    auto app = realApp();
    addFiles(*app, {shortClip()});
    ASSERT_TRUE(chooseEntry(app->form, "MOV - QuickTime Video (*.mov)"));
    ASSERT_TRUE(pickIndex(app->form->ComboAudioBitrate, app->form->ComboAudioBitrate->count() - 1));
    app->form->TrackBar1->setValue(8);
    app->form->ListView1->selectRow(0);
    app->form->ApplySettingsToRows1Click();
    ASSERT_TRUE(app->form->controller().row(0).own.has_value());
    const convert::RowSettings own = *app->form->controller().row(0).own;
    EXPECT_EQ(own.state.volume.advanced, 8);
    convert::CutRange cut;
    cut.start = convert::CutPoint::atFrame(5);
    ASSERT_EQ(app->form->controller().setCut(0, cut), QString());

    // what a session that ended without closing leaves, read back by the next one
    const std::optional<QList<KeptRow>> kept = parseKeptRows(serializeKeptRows(app->form->keptRows()));
    ASSERT_TRUE(kept && kept->size() == 1);
    ASSERT_FALSE(kept->front().settings.isEmpty());
    auto next = realApp();
    ASSERT_TRUE(chooseEntry(next->form, "WMV - Windows Media Video (*.wmv)"));
    next->form->restoreKeptRows(*kept);
    ASSERT_EQ(next->form->ListView1->rowCount(), 1);
    const std::optional<convert::RowSettings>& restored = next->form->controller().row(0).own;
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->state.lists.outputEntry, own.state.lists.outputEntry);
    EXPECT_TRUE(restored->state.lists.lists == own.state.lists.lists);
    EXPECT_EQ(restored->state.volume, own.state.volume);
    EXPECT_EQ(next->form->ListView1->cell(0, cellOutput), "MOV");
    EXPECT_EQ(next->form->controller().row(0).cut, cut);
    EXPECT_EQ(next->form->ListView1->cell(0, cellDuration), app->form->ListView1->cell(0, cellDuration));
    // the job is made from the row's own settings, not the window's
    const convert::JobChoices choices = next->form->controller().choicesFor(0);
    EXPECT_EQ(choices.outputFormat, "MOV");

    // settings this version cannot apply leave the row following the window
    QString error;
    EXPECT_FALSE(rowSettingsFromJson(R"({"kind":"Clipvale preset","version":1,"name":"row","entry":"No such entry",
        "view":"advanced","lists":{},"sliders":{"TrackBar1":5,"TrackBar2":5}})",
                                     error));
    EXPECT_FALSE(error.isEmpty());
}
