// Real conversions of small generated media, judged with ffprobe.
#include "tests/convert/ConvertTestSupport.h"

#include "app/OptionsDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <cmath>

#include <gtest/gtest.h>

using namespace converttest;
using testsupport::probe;
using testsupport::probeStream;

namespace {

// Hashes the whole content, so a change of one byte shows. A missing or unreadable file gives an
// empty array, which no real digest equals.
QByteArray digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// Hidden files and folders are listed too, so a temporary file left behind cannot go unnoticed.
// Sorting by name lets the tests compare with a written-out list.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// What ffprobe should report for one entry. An empty videoCodec marks a sound-only entry; the
// tests below also use it to sort the table into picture and sound entries, and the size and fps
// are then not looked at.
struct Expected {
    const char* entry;
    const char* format;  // part of ffprobe's format_name
    const char* brand;   // major_brand prefix, "" when not checked
    const char* videoCodec;  // "" for outputs without video
    int width, height;
    double fps;
    const char* audioCodec;
    int sampleRateHz, channels;
};

// Every entry with its default settings on a 1 s, 320x240, 25 fps, stereo
// 44100 Hz source.
const Expected kEntries[] = {
    {"3GP - Mobile Video Format (*.3gp)", "mp4", "3gp", "mpeg4", 176, 144, 29.97, "amr_nb", 8000, 1},
    {"3G2 - Mobile Video Format (*.3g2)", "mp4", "3g2", "mpeg4", 176, 144, 29.97, "amr_nb", 8000, 1},
    {"ASF - Advance Streaming Format (*.asf)", "asf", "", "msmpeg4v3", 320, 240, 29.97, "mp3", 48000, 2},
    {"AVI - Audio Video Interleave (*.avi)", "avi", "", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2},
    {"DVD - DVD Mpeg2 Format (*.mpg)", "mpeg", "", "mpeg2video", 720, 480, 29.97, "ac3", 48000, 2},
    {"FLV - Flash Video (*.flv)", "flv", "", "flv1", 320, 240, 15, "mp3", 44100, 2},
    {"MOV - QuickTime Video (*.mov)", "mov", "qt", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
    {"MP4 - MPEG4 Video (*.mp4)", "mp4", "isom", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
    {"MPEG Movie (*.mpg)", "mpeg", "", "mpeg1video", 320, 240, 29.97, "mp2", 44100, 2},
    {"RM - Real Video (*.rm)", "rm", "", "rv10", 320, 240, 30, "ac3", 48000, 2},
    {"SWF - Flash Swf (*.swf)", "swf", "", "flv1", 320, 240, 15, "mp3", 44100, 2},
    {"Super Video CD (*.mpg)", "mpeg", "", "mpeg2video", 480, 480, 29.97, "mp2", 44100, 2},
    {"Video CD (*.mpg)", "mpeg", "", "mpeg1video", 352, 240, 29.97, "mp2", 44100, 2},
    {"WMV - Windows Media Video (*.wmv)", "asf", "", "wmv2", 320, 240, 29.97, "wmav2", 48000, 2},
    {"AAC - Advance Audio Coding (*.aac)", "aac", "", "", 0, 0, 0, "aac", 48000, 2},
    {"AU - SUN Audio (*.au)", "au", "", "", 0, 0, 0, "pcm_s16be", 48000, 2},
    {"M4A - Mpeg4 Audio File (*.m4a)", "mp4", "M4A", "", 0, 0, 0, "aac", 48000, 2},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)", "mp3", "", "", 0, 0, 0, "mp2", 48000, 2},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)", "mp3", "", "", 0, 0, 0, "mp3", 48000, 2},
    {"OGG - Ogg Vorbis Audio (*.ogg)", "ogg", "", "", 0, 0, 0, "vorbis", 48000, 2},
    {"RA - Real Audio (*.ra)", "rm", "", "", 0, 0, 0, "ac3", 48000, 2},
    {"WAV - Waveform Audio (*.wav)", "wav", "", "", 0, 0, 0, "pcm_s16le", 44100, 2},
    {"WMA - Windows Media Audio (*.wma)", "asf", "", "", 0, 0, 0, "wmav2", 48000, 2},
    {"Apple iPad (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"Apple iPad Mini (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"Apple iPhone (*.mp4)", "mp4", "isom", "mpeg4", 480, 320, 29.97, "aac", 44100, 2},
    {"Apple iPhone Video For TV (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"Apple iPod (*.mp4)", "mp4", "isom", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
    {"Apple iPod Nano (*.mp4)", "mp4", "isom", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
    {"Apple iPod Touch (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"Apple iPod Video For TV (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"Apple TV (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"Android Video for Mobile and Tablet (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"Samsung Galaxy Series (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 30, "aac", 44100, 2},
    {"Kindle Fire (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"BlackBerry MPEG-4 Video (*.mp4)", "mp4", "isom", "mpeg4", 320, 240, 24, "aac", 44100, 2},
    {"MP4 Video for SmartPhone (*.mp4)", "mp4", "isom", "mpeg4", 640, 480, 29.97, "aac", 44100, 2},
    {"PSP Video (*.mp4)", "mp4", "isom", "mpeg4", 368, 208, 29.97, "aac", 24000, 2},
    {"PS3 Video (*.mp4)", "mp4", "isom", "h264", 720, 480, 29.97, "aac", 44100, 2},
    {"Archos AV700 (*.avi)", "avi", "", "mpeg4", 720, 480, 29.97, "mp3", 48000, 2},
    {"Zune Mpeg4 Video (*.mp4)", "mp4", "isom", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
};

// The checks are EXPECTs, so one bad output reports each of its mismatches instead of stopping at
// the first.
void expectOutput(const QString& path, const Expected& e)
{
    const QJsonObject probed = probe(path);
    const QJsonObject format = probed.value("format").toObject();
    // ffprobe gives one joined list of names for the whole MP4 family, so only a part is looked
    // for. That cannot tell 3GP from MP4, which is why the brand is checked as well.
    EXPECT_TRUE(format.value("format_name").toString().contains(e.format)) << format.value("format_name").toString().toStdString();
    if (*e.brand) {
        // Compared by its start because a brand is four characters long: "M4A" is padded with a
        // blank, and "3gp" is followed by a version digit.
        EXPECT_TRUE(format.value("tags").toObject().value("major_brand").toString().startsWith(e.brand))
            << format.value("tags").toObject().value("major_brand").toString().toStdString();
    }
    const QJsonObject video = probeStream(probed, "video");
    if (*e.videoCodec) {
        EXPECT_EQ(video.value("codec_name").toString(), e.videoCodec);
        EXPECT_EQ(video.value("width").toInt(), e.width);
        EXPECT_EQ(video.value("height").toInt(), e.height);
        // The tolerance is tight enough to keep 29.97 and 30 apart, which differ by 0.03, and wide
        // enough for 30000/1001 against 29.97.
        EXPECT_NEAR(frameRateOf(video), e.fps, 0.01) << video.value("r_frame_rate").toString().toStdString() << " "
                                                    << video.value("avg_frame_rate").toString().toStdString();
    } else {
        EXPECT_TRUE(video.isEmpty()) << "an audio entry wrote video";
    }
    const QJsonObject audio = probeStream(probed, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), e.audioCodec);
    // ffprobe writes the sample rate as a text and the channel count as a number. Calling toInt()
    // straight on the text would give 0.
    EXPECT_EQ(audio.value("sample_rate").toString().toInt(), e.sampleRateHz);
    EXPECT_EQ(audio.value("channels").toInt(), e.channels);
}

// Converts the only row with the window's current settings into a fresh folder.
QString convertOnce(testsupport::TestApp& app, const QString& folderName)
{
    // An emptied folder for each call, so files of an earlier conversion can neither change the
    // chosen name nor be mistaken for the new output.
    const QString folder = testsupport::freshDir(folderName);
    app.form->EditOutputFolder->setText(folder);
    // Messages pile up over the runs of one window, so the ones from before are dropped.
    app.dialogs.shownMessages.clear();
    EXPECT_TRUE(runToEnd(app));
    EXPECT_EQ(app.form->ListView1->cell(0, cellProgress), "Done") << folderName.toStdString();
    // Gives an empty text if the row has no output, so callers check for that before they probe
    // the file.
    return app.form->RowOutputPaths().value(0);
}

}  // namespace

TEST(EndToEnd, EveryEntryWithItsDefaults)
{
    // One window and one row serve the whole table, so each entry is also tested after the
    // settings of the one before it.
    auto app = realApp();
    addFiles(*app, {shortClip()});
    ASSERT_EQ(app->form->ListView1->rowCount(), 1);
    for (const Expected& e : kEntries) {
        SCOPED_TRACE(e.entry);
        // A wrong entry name has to stop the test here, otherwise the previous entry would be
        // converted again and judged by the wrong expectations.
        ASSERT_TRUE(chooseEntry(app->form, e.entry));
        const QString output = convertOnce(*app, "entry");
        ASSERT_FALSE(output.isEmpty());
        // The extension is taken from the window's current format, so a file named for another
        // entry is caught even if its content is right.
        EXPECT_TRUE(output.endsWith("." + app->form->CurrentOutputFormat.toLower())) << output.toStdString();
        expectOutput(output, e);
        // The output must be the only thing in its folder.
        EXPECT_EQ(filesIn(QFileInfo(output).path()), QStringList{QFileInfo(output).fileName()})
            << "temporary files left behind";
    }
}

TEST(EndToEnd, SoundOnlySourceIntoEveryVideoEntryMakesASoundOnlyFile)
{
    auto app = realApp();
    addFiles(*app, {testsupport::audioOnly()});
    ASSERT_EQ(app->form->ListView1->rowCount(), 1);
    // Holds pointers to string literals, which live as long as the program, so nothing is copied
    // or freed.
    std::vector<const char*> entries;
    for (const Expected& e : kEntries)
        if (*e.videoCodec) entries.push_back(e.entry);
    // These entries are not in the table above and have to be added by hand.
    for (const char* modern : {"MKV - Matroska Video (*.mkv)", "WebM - VP9 Video (*.webm)",
                               "WebM - AV1 Video (*.webm)", "MP4 - H.265/HEVC Video (*.mp4)"})
        entries.push_back(modern);
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        ASSERT_TRUE(chooseEntry(app->form, entry));
        // the source's own size where the entry offers it, else the entry's first size
        if (!pickText(app->form->ComboVideoSize, "Original Video Size")) pickIndex(app->form->ComboVideoSize, 0);
        const QString output = convertOnce(*app, "sound-only");
        // The Progress cell's tooltip is printed because it tells why a row failed, which the cell
        // itself may not.
        ASSERT_FALSE(output.isEmpty()) << app->form->ListView1->cellToolTip(0, cellProgress).toStdString();
        const QJsonObject probed = probe(output);
        // Both halves matter: no picture may be made up for the sound, and the sound itself must
        // be there.
        EXPECT_TRUE(probeStream(probed, "video").isEmpty());
        EXPECT_FALSE(probeStream(probed, "audio").isEmpty());
    }
}

// A screen recording or a time-lapse has no sound: every entry that writes a
// picture makes a file of the picture alone, as it would of any source; the
// sound-only entries have nothing to make of it.
TEST(EndToEnd, SilentVideoIntoEveryPictureEntryMakesAPictureOnlyFile)
{
    auto app = realApp();
    addFiles(*app, {testsupport::videoOnly()});
    ASSERT_EQ(app->form->ListView1->rowCount(), 1);
    // A smaller record than Expected, since frame rate and sound are not compared here.
    struct Picture {
        const char* entry;
        const char* videoCodec;
        int width, height;
    };
    std::vector<Picture> entries;
    for (const Expected& e : kEntries)
        if (*e.videoCodec) entries.push_back({e.entry, e.videoCodec, e.width, e.height});
    entries.push_back({"MKV - Matroska Video (*.mkv)", "hevc", 320, 240});
    // The copy entry has no encoder of its own: mpeg4 is the codec of the generated source, which
    // must come through unchanged.
    entries.push_back({"MKV - Copy Streams, No Re-encoding (*.mkv)", "mpeg4", 320, 240});
    for (const Picture& e : entries) {
        SCOPED_TRACE(e.entry);
        ASSERT_TRUE(chooseEntry(app->form, e.entry));
        const QString output = convertOnce(*app, "silent");
        ASSERT_FALSE(output.isEmpty()) << app->form->ListView1->cellToolTip(0, cellProgress).toStdString();
        const QJsonObject probed = probe(output);
        const QJsonObject video = probeStream(probed, "video");
        EXPECT_EQ(video.value("codec_name").toString(), e.videoCodec);
        EXPECT_EQ(video.value("width").toInt(), e.width);
        EXPECT_EQ(video.value("height").toInt(), e.height);
        EXPECT_TRUE(probeStream(probed, "audio").isEmpty());
        // the whole picture: 2 s of it, where the container tells its length
        const QString duration = probed.value("format").toObject().value("duration").toString();
        // Not every container lets ffprobe tell a length, so a missing one is no failure. The
        // quarter second allows for frame rates that do not divide the 2 s evenly.
        if (!duration.isEmpty()) {
            EXPECT_NEAR(duration.toDouble(), 2.0, 0.25);
        }
    }

    for (const Expected& e : kEntries) {
        // The picture entries were handled above; only the sound-only ones go on from here.
        if (*e.videoCodec) continue;
        SCOPED_TRACE(e.entry);
        ASSERT_TRUE(chooseEntry(app->form, e.entry));
        // The steps are written out because convertOnce() expects the row to end as "Done", and
        // here it has to fail.
        const QString folder = testsupport::freshDir("silent-sound");
        app->form->EditOutputFolder->setText(folder);
        ASSERT_TRUE(runToEnd(*app));
        EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Fail-This file has no audio");
        // The failure must not leave an empty or half-written file.
        EXPECT_TRUE(filesIn(folder).isEmpty());
    }
}

TEST(EndToEnd, MixedRowsEndWithTheirOwnStatus)
{
    auto app = realApp();
    // Four rows, four fates: a clip with sound, a picture without sound, a file that is no media,
    // and a good clip that gets unchecked below. The last has a name of its own, so an output from
    // it would show up in the folder as second.mp3.
    addFiles(*app, {shortClip(), testsupport::videoOnly(), testsupport::notMedia(),
                    copyOf(shortClip(), testsupport::freshDir("mixed-src") + "/second.mp4")});
    ASSERT_EQ(app->form->ListView1->rowCount(), 4);
    app->form->ListView1->setChecked(3, false);
    ASSERT_TRUE(chooseEntry(app->form, "MP3 - Mpeg Layer3 Audio (*.mp3)"));
    const QString folder = testsupport::freshDir("mixed");
    app->form->EditOutputFolder->setText(folder);
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Done");
    // A missing sound is named in the cell itself, while the file that is no media shows a bare
    // "Fail".
    EXPECT_EQ(app->form->ListView1->cell(1, cellProgress), "Fail-This file has no audio");
    EXPECT_EQ(app->form->ListView1->cell(2, cellProgress), "Fail");
    // The unchecked row is not converted and gets no status, which is also why the message counts
    // three files and not four.
    EXPECT_EQ(app->form->ListView1->cell(3, cellProgress), "");
    // the rows that did not convert are counted in the same box
    EXPECT_EQ(shownTexts(*app), QStringList{"All Conversions Completed\n2 of 3 files could not be converted. "
                                            "Point at a row's Progress cell to see why."});
    EXPECT_EQ(filesIn(folder), QStringList{"short-av.mp3"});
    // The list keeps one place for each row, empty where nothing was written, so a row's index can
    // be used on it directly.
    EXPECT_EQ(app->form->RowOutputPaths(), (QStringList{folder + "/short-av.mp3", "", "", ""}));
}

TEST(EndToEnd, PicksReachTheFile)
{
    auto app = realApp();
    addFiles(*app, {shortClip()});
    struct Case {
        const char* entry;
        // Pairs of a control's object name and the text to pick in it. The control is looked up
        // with findChild(), so renaming it in the window breaks the case.
        std::vector<std::pair<const char*, const char*>> picks;
        std::function<void(const QJsonObject& video, const QJsonObject& audio)> check;
    };
    // Picking "Stereo" for 3GP also changes the codec: the entry's default is amr_nb with one
    // channel, and that codec is mono, so aac has to take over while the rate stays at 8000. The
    // DIVX and XVID cases use the same mpeg4 codec and differ only in the tag written to the file,
    // which is why the tag is checked.
    const std::vector<Case> cases = {
        {"3GP - Mobile Video Format (*.3gp)", {{"ComboAudioChannels", "Stereo"}},
         [](const QJsonObject&, const QJsonObject& a) {
             EXPECT_EQ(a.value("codec_name").toString(), "aac");
             EXPECT_EQ(a.value("channels").toInt(), 2);
             EXPECT_EQ(a.value("sample_rate").toString(), "8000");
         }},
        {"AVI - Audio Video Interleave (*.avi)", {{"ComboVideoCodec", "DIVX"}}, [](const QJsonObject& v, const QJsonObject&) {
             EXPECT_EQ(v.value("codec_name").toString(), "mpeg4");
             EXPECT_EQ(v.value("codec_tag_string").toString(), "DIVX");
         }},
        {"AVI - Audio Video Interleave (*.avi)", {{"ComboVideoCodec", "XVID"}}, [](const QJsonObject& v, const QJsonObject&) {
             EXPECT_EQ(v.value("codec_tag_string").toString().toLower(), "xvid");
         }},
        {"MP4 - MPEG4 Video (*.mp4)", {{"ComboVideoCodec", "XVid"}}, [](const QJsonObject& v, const QJsonObject&) {
             EXPECT_EQ(v.value("codec_name").toString(), "mpeg4");
         }},
        {"MP4 - MPEG4 Video (*.mp4)", {{"ComboAspectRatio", "16:9 (Wide Screen)"}}, [](const QJsonObject& v, const QJsonObject&) {
             EXPECT_EQ(v.value("display_aspect_ratio").toString(), "16:9");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_TRUE(chooseEntry(app->form, c.entry));
        // The picks come after the entry, because choosing an entry sets the lists to its own
        // defaults.
        for (const auto& [control, text] : c.picks)
            ASSERT_TRUE(pickText(app->form->findChild<QComboBox*>(control), text)) << control << " " << text;
        const QString output = convertOnce(*app, "pick");
        ASSERT_FALSE(output.isEmpty());
        const QJsonObject probed = probe(output);
        c.check(probeStream(probed, "video"), probeStream(probed, "audio"));
        // Put back by hand so that one case's aspect ratio does not carry over into another.
        pickText(app->form->ComboAspectRatio, "Original");
    }
}

TEST(EndToEnd, OverwriteSwitchNamingAndTheSourceGuard)
{
    auto app = realApp();
    // The source gets a folder of its own because the last part of the test writes into it, and
    // the shared clip must not be put at risk.
    const QString sources = testsupport::freshDir("sources");
    const QString source = copyOf(shortClip(), sources + "/clip.mp4");
    // Taken before the first run, to be compared after the last one.
    const QByteArray sourceDigest = digest(source);
    addFiles(*app, {source});
    ASSERT_TRUE(chooseEntry(app->form, "MP4 - MPEG4 Video (*.mp4)"));
    QCheckBox* overwrite = app->form4->CheckBoxOverWrite;

    const QString out = testsupport::freshDir("overwrite");
    app->form->EditOutputFolder->setText(out);
    QFile existing(out + "/clip.mp4");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    // Closing flushes the text to disk, so the run and the digest below both see the full content.
    existing.close();

    // With overwriting off, a taken name gets a counter: clip.mp4 exists, so the output becomes
    // clip-1.mp4 and the old file keeps its bytes.
    overwrite->setChecked(false);
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(app->form->RowOutputPaths().value(0), out + "/clip-1.mp4");
    EXPECT_EQ(digest(out + "/clip.mp4"), QCryptographicHash::hash("keep me", QCryptographicHash::Sha1));

    overwrite->setChecked(true);
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Done");
    EXPECT_EQ(app->form->RowOutputPaths().value(0), out + "/clip.mp4");
    // A file that still held "keep me" would have no video stream, so this shows it was really
    // replaced.
    EXPECT_EQ(probeStream(probe(out + "/clip.mp4"), "video").value("codec_name").toString(), "mpeg4");

    // a folder of the output's name: without "Overwrite" the engine's final
    // move finds the name taken and takes the next counter name; with it the
    // name is used and the engine fails. The folder stays either way.
    const QString withFolder = testsupport::freshDir("folder-named");
    ASSERT_TRUE(QDir(withFolder).mkdir("clip.mp4"));
    app->form->EditOutputFolder->setText(withFolder);
    overwrite->setChecked(false);
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Done");
    EXPECT_EQ(app->form->RowOutputPaths().value(0), withFolder + "/clip-1.mp4");
    EXPECT_TRUE(QFileInfo(withFolder + "/clip.mp4").isDir());
    // Removed so that the listing after the next run can show the folder alone.
    ASSERT_TRUE(QFile::remove(withFolder + "/clip-1.mp4"));
    overwrite->setChecked(true);
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Fail");
    // The cell only says "Fail"; the reason has to be in its tooltip.
    EXPECT_FALSE(app->form->ListView1->cellToolTip(0, cellProgress).isEmpty());
    EXPECT_TRUE(QFileInfo(withFolder + "/clip.mp4").isDir());
    // The failed move must not leave the finished temporary file behind either.
    EXPECT_EQ(filesIn(withFolder), QStringList{"clip.mp4"});

    // overwrite on into the source's own folder with its own extension
    app->form->EditOutputFolder->setText(sources);
    overwrite->setChecked(true);
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Done");
    // Overwriting is on and clip.mp4 exists, but it is the source being read, so the counter name
    // is used all the same.
    EXPECT_EQ(app->form->RowOutputPaths().value(0), sources + "/clip-1.mp4");
    EXPECT_EQ(digest(source), sourceDigest) << "the source was written over";
}

TEST(EndToEnd, StopQuestionWithTheRealEngine)
{
    auto app = realApp();
    const QString out = testsupport::freshDir("stop");
    // Both sources are called short-av.mp4 but lie in different folders. Their outputs compete for
    // one name, so the second becomes short-av-1.avi.
    addFiles(*app, {shortClip(), copyOf(shortClip(), testsupport::freshDir("stop-src") + "/short-av.mp4")});
    ASSERT_TRUE(chooseEntry(app->form, "AVI - Audio Video Interleave (*.avi)"));
    app->form->EditOutputFolder->setText(out);

    // No: the file goes on and the run completes
    app->dialogs.messageAnswers = {mbNo};
    app->form->ButtonConvert->click();
    // The click only starts the run and returns, so the stop button can be pressed while the first
    // file is still being converted.
    ASSERT_TRUE(app->form->run().converting());
    app->form->ButtonStopConvert->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(app->form); }, 60000));
    // The order matters: the question comes first, and after a No the run still ends with its
    // usual message.
    EXPECT_EQ(shownTexts(*app), (QStringList{"Stop all conversions?", "All Conversions Completed"}));
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Done");
    EXPECT_EQ(app->form->ListView1->cell(1, cellProgress), "Done");

    // Yes, with overwriting on and both targets present: nothing is replaced
    app->form4->CheckBoxOverWrite->setChecked(true);
    const QByteArray first = digest(out + "/short-av.avi");
    // The list is compared as a whole below, so the two messages of the first run have to go.
    app->dialogs.shownMessages.clear();
    app->dialogs.messageAnswers = {mbYes};
    app->form->ButtonConvert->click();
    ASSERT_TRUE(app->form->run().converting());
    app->form->ButtonStopConvert->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(app->form); }, 60000));
    QCoreApplication::sendPostedEvents();  // the engine's closing notices, posted before it went idle
    QCoreApplication::processEvents();
    // A stopped run does not claim to be completed, so the question stays the only message.
    EXPECT_EQ(shownTexts(*app), QStringList{"Stop all conversions?"});
    EXPECT_EQ(app->form->ListView1->cell(0, cellProgress), "Abort");
    // The second row was never started, and its "Done" from the first run must be gone.
    EXPECT_EQ(app->form->ListView1->cell(1, cellProgress), "");
    EXPECT_EQ(digest(out + "/short-av.avi"), first);
    // The two files are those of the first run; the stopped conversion leaves no partial file
    // beside them.
    EXPECT_EQ(filesIn(out), (QStringList{"short-av-1.avi", "short-av.avi"}));
    EXPECT_TRUE(app->form->ButtonConvert->isEnabled());
}

TEST(EndToEnd, MissingEncoderFailsTheRowWithTheEngineReason)
{
    auto app = realApp();
    TForm1* f = app->form;
    addFiles(*app, {shortClip()});
    ASSERT_TRUE(chooseEntry(f, "WebM - AV1 Video (*.webm)"));
    // This FFmpeg has every encoder the entries name; a build without
    // libsvtav1 is stood in for by an AV1 encoder name no build has.
    ListState lists = f->listState();
    // Filling replaces the texts the entry put there, so the made-up name is the only codec the
    // run can take.
    lists[ListId::VideoCodec].fill({"AV1-unavailable"});
    f->mirrorListState(lists);
    QList<TTerminateInfo> ends;
    // The cell only says "Fail", so the engine's own notices are collected to read the reason from
    // them.
    QObject::connect(f->FFVCL, &TFFEncoder::OnTerminate, f,
                     [&ends](QObject*, const TTerminateInfo& info) { ends << info; });
    const QString folder = testsupport::freshDir("missing-encoder");
    f->EditOutputFolder->setText(folder);
    ASSERT_TRUE(runToEnd(*app));
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "Fail");
    // The loop below would pass without a single notice to look at; this flag makes sure that at
    // least one was checked.
    bool reasonSeen = false;
    // Notices with a negative index belong to no single file and are passed over.
    for (const TTerminateInfo& info : ends)
        if (info.TaskIndex >= 0) {
            EXPECT_TRUE(info.Exception);
            EXPECT_EQ(info.ExceptionMsg, "This FFmpeg has no AV1 encoder");
            reasonSeen = true;
        }
    EXPECT_TRUE(reasonSeen);
    // The encoder is missing before anything can be encoded, so not even an empty file may appear.
    EXPECT_EQ(filesIn(folder), QStringList{});
    // the entry stays offered
    EXPECT_GE(f->ComboOutputFormat->findText("WebM - AV1 Video (*.webm)"), 0);
}
