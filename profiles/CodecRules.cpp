// AVI offers uncompressed PCM audio only beside MPEG-4 video.
#include "app/MainWindow.h"

#include <QComboBox>

void TForm1::ComboVideoCodecChange()
{
    if (!ComboOutputFormat->currentText().contains(QLatin1String("AVI"))) return;

    const QString videoCodec = ComboVideoCodec->currentText();
    bool compressedOnly = false;
    for (const char* codec : {"UNCOMPRESSED", "XVID", "DIVX", "H264"})
        compressedOnly = compressedOnly || videoCodec.contains(QLatin1String(codec));

    ComboAudioCodec->clear();
    if (compressedOnly)
        ComboAudioCodec->addItems({"mp3", "mp2", "ac3"});
    else
        ComboAudioCodec->addItems({"pcm_s16le", "mp3", "mp2", "ac3"});
    ComboAudioCodec->setCurrentIndex(0);
}
