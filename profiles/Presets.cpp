// The preset procedures: each applies its row of the preset table to the
// advanced-view lists. Filling and selecting from code raises no change
// handler, since the window listens to user picks only.
#include "app/MainWindow.h"
#include "profiles/PresetTables.h"

#include <QComboBox>

namespace {

QComboBox* presetControl(TForm1& form, int control)
{
    switch (control) {
    case pcVideoCodec: return form.ComboVideoCodec;
    case pcVideoSize: return form.ComboVideoSize;
    case pcVideoBitrate: return form.ComboVideoBitrate;
    case pcVideoFramerate: return form.ComboVideoFramerate;
    case pcAudioCodec: return form.ComboAudioCodec;
    case pcAudioBitrate: return form.ComboAudioBitrate;
    case pcSamplingRate: return form.ComboSamplingRate;
    }
    return nullptr;
}

void fillList(QComboBox* combo, const QStringList& items)
{
    combo->clear();
    combo->addItems(items);
}

void applyPresetEntry(TForm1& form, const PresetEntry& entry)
{
    for (int control = 0; control < kPresetControlCount; ++control) {
        const PresetListCell& cell = entry.cells[control];
        QComboBox* combo = presetControl(form, control);
        switch (cell.kind) {
        case PresetListCell::Unchanged:
            break;
        case PresetListCell::Emptied:
            combo->clear();
            break;
        case PresetListCell::Filled:
            fillList(combo, cell.items);
            combo->setCurrentIndex(cell.selected);
            break;
        }
    }
    if (entry.aspectFirstItem) form.ComboAspectRatio->setCurrentIndex(0);
}

void applyPreset(TForm1& form, const char* procedure)
{
    if (const PresetEntry* entry = FindPresetEntry(QString::fromLatin1(procedure)))
        applyPresetEntry(form, *entry);
}

}  // namespace

void TForm1::FillStandardLists()
{
    fillList(ComboVideoSize, NamedPresetList("SizeListStandard"));
    fillList(ComboVideoBitrate, NamedPresetList("VideoBitrateListStandard"));
    fillList(ComboVideoFramerate, NamedPresetList("FrameRateListStandard"));
    fillList(ComboAudioBitrate, NamedPresetList("AudioBitrateListStandard"));
    fillList(ComboSamplingRate, NamedPresetList("SampleRateListStandard"));
}

void TForm1::PresetMPEGAudio(const QString& codec)
{
    const PresetEntry* shared = FindPresetEntry(QStringLiteral("PresetMPEGAudio"));
    if (!shared) return;
    PresetEntry entry = *shared;
    entry.cells[pcAudioCodec].items = QStringList{codec == QLatin1String("mp3") ? QStringLiteral("mp3")
                                                                                : QStringLiteral("mp2")};
    applyPresetEntry(*this, entry);
}

#define CLIPVALE_PRESET(name) \
    void TForm1::name() { applyPreset(*this, #name); }

CLIPVALE_PRESET(Preset3GP)
CLIPVALE_PRESET(Preset3G2)
CLIPVALE_PRESET(PresetASF)
CLIPVALE_PRESET(PresetAVI)
CLIPVALE_PRESET(PresetDVD)
CLIPVALE_PRESET(PresetFlash)
CLIPVALE_PRESET(PresetMOV)
CLIPVALE_PRESET(PresetMP4)
CLIPVALE_PRESET(PresetMPEG)
CLIPVALE_PRESET(PresetRM)
CLIPVALE_PRESET(PresetSVCD)
CLIPVALE_PRESET(PresetVCD)
CLIPVALE_PRESET(PresetWMV)
CLIPVALE_PRESET(PresetAAC)
CLIPVALE_PRESET(PresetAU)
CLIPVALE_PRESET(PresetM4A)
CLIPVALE_PRESET(PresetOGG)
CLIPVALE_PRESET(PresetRA)
CLIPVALE_PRESET(PresetWAV)
CLIPVALE_PRESET(PresetWMA)
CLIPVALE_PRESET(PresetiPad)
CLIPVALE_PRESET(PresetiPadMini)
CLIPVALE_PRESET(PresetiPhone)
CLIPVALE_PRESET(PresetiPhoneTV)
CLIPVALE_PRESET(PresetiPod)
CLIPVALE_PRESET(PresetiPodNano)
CLIPVALE_PRESET(PresetiPodTouch)
CLIPVALE_PRESET(PresetiPodTV)
CLIPVALE_PRESET(PresetAppleTV)
CLIPVALE_PRESET(PresetAndroid)
CLIPVALE_PRESET(PresetSamsungGalaxy)
CLIPVALE_PRESET(PresetKindleFire)
CLIPVALE_PRESET(PresetBlackBerry)
CLIPVALE_PRESET(PresetSmartPhone)
CLIPVALE_PRESET(PresetPSP)
CLIPVALE_PRESET(PresetPS3)
CLIPVALE_PRESET(PresetArchosAV700)
CLIPVALE_PRESET(PresetZune)

#undef CLIPVALE_PRESET
