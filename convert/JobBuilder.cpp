// One row of the queue: read the settings, build the engine job, start it.
#include "app/MainWindow.h"
#include "app/DialogLayer.h"
#include "app/OptionsDialog.h"
#include "convert/ConvertRules.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <array>

namespace {

// Ties the text of an output entry to its disc target and to the norms of the first two frame-rate
// items. Those items are told by their index, so reordering the frame-rate list would change the
// norm a disc gets.
struct DiscPreset {
    const char* entry;
    TTargetType target;
    TNormType firstRate;   // "29.97 fps [NTSC]"
    TNormType secondRate;  // "25 fps [PAL]"
};
// The entry texts are compared whole with the current text of ComboOutputFormat; a renamed list
// item would silently lose its disc target.
constexpr std::array<DiscPreset, 3> kDiscPresets{{
    {"DVD - DVD Mpeg2 Format (*.mpg)", ttDVD, ntAuto, ntPAL},
    {"Super Video CD (*.mpg)", ttSVCD, ntNTSC, ntPAL},
    {"Video CD (*.mpg)", ttVCD, ntNTSC, ntPAL},
}};

// Begins with "Fail" because convert::statusIsFailure recognises failed rows by that prefix.
const QString kNoAudioStatus = QStringLiteral("Fail-This file has no audio");
const QString kFailStatus = QStringLiteral("Fail");

}  // namespace

// Handles one row per call: it raises ListviewItem, then either skips the row, ends it with a
// status or starts the engine on it. The queue goes on through TimerConvertAgain, not through a
// loop here. ListviewItem must therefore stand one before the first row when a run begins.
void TForm1::ConvertNextItem()
{
    // Ends a row that will not be converted so the queue moves on after two ticks.
    auto endRow = [this] {
        ProgressBar1->setValue(0);
        ConversionRunning = false;
        KountAgain = 0;
        CurrentTaskIndex = -1;
        if (ThisIsTheLastItem) NoMoreFilesToConvert = true;
        TimerConvertAgain->start();
    };

    ProgressBar1->setValue(0);
    const QString outputExtension = u'.' + CurrentOutputFormat.toLower();
    ThisIsTheLastItem = false;
    NoMoreFilesToConvert = false;
    ConversionRunning = false;
    // Stopped while the row is prepared. Each return below has to start the timer again, directly
    // or through endRow, or the queue halts; the failed LoadAVLib is the one place that halts it
    // on purpose.
    TimerConvertAgain->stop();
    // Cleared before any early return, so a skipped or failed row does not leave the previous
    // row's task and output path behind.
    CurrentTaskIndex = -1;
    CurrentOutputPath.clear();

    ++ListviewItem;
    const int row = ListviewItem;
    const int rowCount = ListView1->rowCount();
    // Noted before the checkbox is looked at, because an unchecked last row must end the queue as
    // well.
    if (row == rowCount - 1) ThisIsTheLastItem = true;
    if (row >= rowCount) {
        // the list became shorter under the run: nothing is left to do
        NoMoreFilesToConvert = true;
        TimerConvertAgain->start();
        return;
    }

    if (!ListView1->isChecked(row)) {
        TimerConvertAgain->start();
        if (ThisIsTheLastItem) NoMoreFilesToConvert = true;
        return;
    }

    FFVCL->RegisterNativeFilters();

    const QString sourcePath = ListView1->caption(row).trimmed();
    const bool overwrite = Form4 && Form4->CheckBoxOverWrite && Form4->CheckBoxOverWrite->isChecked();
    const QString outputPath =
        convert::outputPathFor(sourcePath, EditOutputFolder->text(), outputExtension, overwrite);

    // An exception and a negative index from AddTask both end up as -1 and share the failure path
    // below.
    int taskIndex = -1;
    try {
        FFVCL->ClearTasks();
        TInputOptions input;
        TFFEncoder::InitInputOptions(input);
        input.FileName = sourcePath.toStdString();
        taskIndex = FFVCL->AddTask(sourcePath, input);
    } catch (const std::exception&) {
        taskIndex = -1;
    }
    if (taskIndex < 0) {
        ListView1->setCell(row, cellProgress, kFailStatus);
        endRow();
        return;
    }

    if (!FFDecoder->LoadAVLib(context().programFolder)) {
        // the queue stands still until the user stops it
        dialogs().information(QStringLiteral("Some files are missing. Please re-install this software"));
        return;
    }
    // Stays empty when LoadFile fails. The row is still tried then, without the check for sound
    // and with a fixed frame size further down.
    QString probedSize;
    if (FFDecoder->LoadFile(sourcePath, QString())) {
        TVideoStreamInfo video;
        FFDecoder->ReadVideoStreamInfo(FFDecoder->FirstVideoStreamIndex(), video);
        probedSize = QString::number(video.Width) + u'x' + QString::number(video.Height);
        if (FFDecoder->FirstAudioStreamIndex() == -1) {
            ListView1->setCell(row, cellProgress, kNoAudioStatus);
            endRow();
            return;
        }
    }

    // A reference into JobParameters, which outlives this row; the options are therefore
    // initialised first, before anything of this row is written to them.
    TOutputOptions& options = JobParameters.Options;
    try {
        TFFEncoder::InitOutputOptions(options);
        ExtractProfileParameters(ListviewItem);

        const convert::VideoEncoder video = convert::videoEncoderFor(ComboVideoCodec->currentText());
        options.VideoCodec = video.codec.toStdString();
        if (!video.tag.isEmpty()) options.VideoTag = video.tag.toStdString();

        const QString audioCodec = convert::audioEncoderFor(ComboAudioCodec->currentText());
        options.AudioCodec = audioCodec.toStdString();
        // The new option goes in front as a line of its own, which keeps the extra options already
        // there.
        if (audioCodec == QLatin1String("libvorbis"))
            options.ExtOptions = "astrict=experimental\r\n" + options.ExtOptions;

        // The first item and an empty selection set no aspect ratio.
        switch (ComboAspectRatio->currentIndex()) {
        case 1: options.FrameAspectRatio = "4:3"; break;
        case 2: options.FrameAspectRatio = "16:9"; break;
        default: break;
        }

        const QString sizeText = ComboVideoSize->currentText();
        if (sizeText == QLatin1String("Original Video Size")) options.FrameSize = probedSize.toStdString();
        // Comes after the size choice and overrides it: a source that could not be probed gets
        // this size even if another one was picked.
        if (probedSize.isEmpty()) options.FrameSize = "640x480";

        options.FrameRate = convert::frameRateFromText(ComboVideoFramerate->currentText()).toStdString();
        options.AudioVolume = JobParameters.VolumeLevel;
        const bool stereo = ComboAudioChannels->currentText() == QLatin1String("Stereo");
        // Any text other than "Stereo", an empty one included, gives mono.
        options.AudioChannels = stereo ? 2 : 1;

        // Must stay below the general audio settings, since it replaces the codec, bitrate and
        // sample rate chosen there.
        if (ListView1->cell(row, cellOutput) == QLatin1String("3GP")) {
            options.AudioChannels = stereo ? 2 : 1;
            options.AudioCodec = stereo ? "libfaac" : "libopencore_amrnb";
            options.AudioBitrate = 12200;
            options.AudioSampleRate = 8000;
        }

        const QString entry = ComboOutputFormat->currentText();
        for (const DiscPreset& disc : kDiscPresets) {
            if (entry != QLatin1String(disc.entry)) continue;
            options.TargetType = disc.target;
            const int rateIndex = ComboVideoFramerate->currentIndex();
            // Other frame-rate items leave NormType as it was, while the disc target is set in
            // either case.
            if (rateIndex == 0) options.NormType = disc.firstRate;
            else if (rateIndex == 1) options.NormType = disc.secondRate;
        }

        // Both lists have to be empty; one empty list alone does not turn the picture off.
        if (ComboVideoCodec->currentText().isEmpty() && sizeText.isEmpty()) options.DisableVideo = true;
    } catch (const std::exception&) {
        // never start the engine with a half-built job
        ListView1->setCell(row, cellProgress, kFailStatus);
        FFVCL->RemoveTask(taskIndex);
        endRow();
        return;
    }

    // The refused task is removed again before the queue moves on, as after an exception above.
    if (!FFVCL->SetOutputFile(taskIndex, outputPath, options)) {
        ListView1->setCell(row, cellProgress, kFailStatus);
        FFVCL->RemoveTask(taskIndex);
        endRow();
        return;
    }

    // The running state is in place before Start is called. If Start throws, endRow takes back the
    // flag and the task index.
    ConversionRunning = true;
    TimerConvertAgain->start();
    CurrentTaskIndex = taskIndex;
    CurrentOutputPath = outputPath;
    try {
        FFVCL->Start(1);
    } catch (const std::exception&) {
        FFVCL->Stop(true);
        endRow();
    }
    // Means that no row follows, not that the work is done: it is set although this row has only
    // just been started.
    if (ThisIsTheLastItem) NoMoreFilesToConvert = true;
}
