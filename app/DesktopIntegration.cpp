#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::AddDroppedPaths(const QStringList& paths) {}
void TForm1::setSleepInhibited(bool inhibited) {}
