#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::TrackBar1Change() {}
void TForm1::TrackBar2Change() {}
