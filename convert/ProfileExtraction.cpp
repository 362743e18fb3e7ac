#include "app/MainWindow.h"
#include "convert/ConvertRules.h"
#include "profiles/Catalogue.h"

#include <QComboBox>

namespace {
// The disc entries hold only "Auto" in these lists; the disc presets of the
// job decide size and bitrates for them.
bool hasNoExtraction(int number)
{
    return number == 34 || number == 35 || number == 47;
}
}  // namespace

void TForm1::ExtractProfileParameters(int row)
{
    Q_UNUSED(row);
    const QString entry = ComboOutputFormat->currentText();
    for (const TheAVCodec& format : OutputFormatTable) {
        if (format.ComboText != entry) continue;
        if (!hasNoExtraction(format.Number)) ExtractListParameters();
    }
}

void TForm1::ExtractListParameters()
{
    const QString videoBitrate = ComboVideoBitrate->currentText();
    const QString audioBitrate = ComboAudioBitrate->currentText();
    const QString sampleRate = ComboSamplingRate->currentText();
    const QString videoSize = ComboVideoSize->currentText();
    TOutputOptions& options = JobParameters.Options;

    if (videoSize != QLatin1String("Original Video Size") && videoSize != QLatin1String("Auto"))
        options.FrameSize = ParseFrameSize(videoSize).toStdString();

    // Each number is written as soon as it is read: a later text that is not
    // a number leaves the later fields as the initialiser set them.
    options.VideoBitrate =
        convert::toIntOrThrow(convert::leadingNumber(videoBitrate) + QLatin1String("000"), "video bitrate");
    QString audio = convert::leadingNumber(audioBitrate);
    if (audioBitrate.contains(QLatin1String("Kbps"))) audio += QLatin1String("000");
    options.AudioBitrate = convert::toIntOrThrow(audio, "audio bitrate");
    options.AudioSampleRate = convert::toIntOrThrow(convert::leadingNumber(sampleRate), "sampling rate");
}
