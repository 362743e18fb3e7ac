#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::ButtonAddFileClick() {}
void TForm1::AddFiles1Click() {}
void TForm1::BMDThread1Start() {}
void TForm1::AddChosenFiles(const QStringList& files) {}
