#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::LockCommands() {}
void TForm1::UnlockCommands() {}
void TForm1::SetMainMenuLocked(bool locked) {}
