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
    m_previewRow = row;
    showPreviewCut();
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
    m_previewRow = -1;
    showPreviewCut();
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

void TForm1::previewCutStartMarked(int64_t timeUs)
{
    if (m_previewRow < 0) return;
    convert::CutRange cut = m_controller->row(m_previewRow).cut;
    cut.start = convert::CutPoint::atTimeUs(timeUs);
    setPreviewRowCut(cut);
}

void TForm1::previewCutEndMarked(int64_t timeUs)
{
    if (m_previewRow < 0) return;
    convert::CutRange cut = m_controller->row(m_previewRow).cut;
    cut.end = convert::CutPoint::atTimeUs(timeUs);
    setPreviewRowCut(cut);
}

void TForm1::previewCutCleared()
{
    if (m_previewRow >= 0) setPreviewRowCut({});
}

void TForm1::setPreviewRowCut(const convert::CutRange& cut)
{
    // an end before the start, or a mark the file cannot give, changes nothing
    const QString refusal = m_controller->setCut(m_previewRow, cut);
    if (!refusal.isEmpty()) dialogs().information(refusal);
}

void TForm1::showPreviewCut()
{
    if (m_previewRow < 0 || !m_controller->rows().contains(m_previewRow)) {
        PanelPlay->setCutMarks(std::nullopt, std::nullopt);
        return;
    }
    const convert::SourceRow& row = m_controller->row(m_previewRow);
    const TRational rate = row.facts ? row.facts->source.frameRate : TRational{};
    const auto at = [&rate](const std::optional<convert::CutPoint>& point) -> std::optional<int64_t> {
        return point ? convert::cutPointUs(*point, rate) : std::nullopt;
    };
    PanelPlay->setCutMarks(at(row.cut.start), at(row.cut.end));
}

void TForm1::followPreviewRow()
{
    // the row in the preview keeps its place as rows around it come and go
    convert::SourceRows& rows = m_controller->rows();
    connect(&rows, &convert::SourceRows::changed, this, [this](int row) {
        if (row == m_previewRow) showPreviewCut();
    });
    connect(&rows, &convert::SourceRows::removed, this, [this](int row) {
        if (row == m_previewRow) m_previewRow = -1;
        else if (row < m_previewRow) --m_previewRow;
        showPreviewCut();
    });
    connect(&rows, &convert::SourceRows::reset, this, [this] {
        m_previewRow = -1;
        showPreviewCut();
    });
}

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
