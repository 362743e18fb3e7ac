#include "app/OptionsDialog.h"

// Placeholder until this part lands.
void TForm4::LoadSettings() {}
void TForm4::SaveSettings() {}
