// Preview playback: the three buttons, the two pop-up entries and the
// player's state notices (the flags follow the player's notices only), the
// position slider and the picture steps, the cut's buttons, and the two
// volume sliders.
#include "app/MainWindow.h"

#include "app/DialogLayer.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "preview/PreviewPanel.h"
#include "preview/Volume.h"

#include <QLabel>
#include <QSlider>

void TForm1::SpeedButtonPLAYClick()
{
    const int row = ListView1->selectedRow();
    if (row < 0) return;
    if (PreviewPlaying) return;
    if (PreviewPaused) {
        // resumes the paused file, whichever row is selected now
        Player1->TogglePause();
        return;
    }
    // The file as added, byte for byte: a name may end in a blank or not be
    // valid UTF-8, which its caption cannot spell.
    const QByteArray fileName = ListView1->sourcePath(row);
    if (!Player1->LoadAVLib(m_context.programFolder, true)) return;
    // Idempotent: the flags must follow the player whoever else wired it.
    connect(Player1, &TFFPlayer::OnState, this, &TForm1::Player1State, Qt::UniqueConnection);
    if (!Player1->Open(fileName, PanelPlay, false)) {
        dialogs().messageBox({QStringLiteral("Cannot play this video file"), QStringLiteral("Clipvale"),
                              MsgIcon::None, mbOK, mbOK});
        return;
    }
    PanelPlay->setDurationUs(Player1->DurationUs());
}

void TForm1::SpeedButtonPAUSEClick()
{
    if (!PreviewPlaying) return;
    PreviewPaused = true;
    PreviewPlaying = false;
    Player1->TogglePause();
}

void TForm1::SpeedButtonSTOPClick()
{
    Player1->Stop(true);
    // the last picture would otherwise stay on the surface
    PanelPlay->clearFrame();
    PanelPlay->setDurationUs(kNoTimeValue);
    PanelPlay->repaint();
    PreviewPlaying = false;
    PreviewPaused = false;
}

void TForm1::PlayThisVideo1Click() { SpeedButtonPLAYClick(); }

void TForm1::StopPlaying1Click() { SpeedButtonSTOPClick(); }

void TForm1::Player1State(QObject*, TPlayState state)
{
    switch (state) {
    case psPlay:
    case psResume:
        PreviewPlaying = true;
        break;
    case psPause:
    case psStep:
        PreviewPlaying = false;
        PreviewPaused = true;
        break;
    case psStop:
    case psEnd:
        PreviewPlaying = false;
        PreviewPaused = false;
        PanelPlay->setDurationUs(kNoTimeValue);  // nothing to seek in until the next file
        break;
    }
}

void TForm1::previewSeek(int64_t timeUs)
{
    if (!PreviewPlaying && !PreviewPaused) return;
    Player1->Seek(timeUs);
}

void TForm1::previewStep(bool forward)
{
    if (!PreviewPlaying && !PreviewPaused) return;
    // a step while playing pauses there; the player's notices set the flags
    Player1->StepFrame(forward);
}

void TForm1::SpeedButtonSETSTARTClick() { PanelPlay->markCutStart(); }

void TForm1::SpeedButtonSETENDClick() { PanelPlay->markCutEnd(); }

void TForm1::SpeedButtonCLEARCUTClick() { PanelPlay->clearCut(); }

void TForm1::previewCutStartMarked(int64_t) {}

void TForm1::previewCutEndMarked(int64_t) {}

void TForm1::previewCutCleared() {}

TForm1::PreviewShutdown::~PreviewShutdown()
{
    if (form->Player1) form->Player1->Stop(true);
}

void TForm1::TrackBar1Change()
{
    if (m_showingControllerState) return;
    m_controller->setAdvancedVolume(TrackBar1->value());
    // also when the position is the controller's already (the first show)
    showVolume();
}

void TForm1::TrackBar2Change()
{
    if (m_showingControllerState) return;
    m_controller->setSimpleVolume(TrackBar2->value());
    showVolume();
}
