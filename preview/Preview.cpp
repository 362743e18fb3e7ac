/*
 * Defines playback handlers of TForm1 with empty bodies, so calling them has no effect.
 */
#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::SpeedButtonPLAYClick() {}
void TForm1::SpeedButtonPAUSEClick() {}
void TForm1::SpeedButtonSTOPClick() {}
void TForm1::PlayThisVideo1Click() {}
void TForm1::StopPlaying1Click() {}
void TForm1::Player1State(QObject* sender, TPlayState state) {}
