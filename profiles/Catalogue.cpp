#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::FillOutputFormatList() {}
void TForm1::ApplyOutputFormatPresets() {}
void TForm1::ComboOutputFormatChange() {}
void TForm1::ComboOutputFormatDropDown() {}
