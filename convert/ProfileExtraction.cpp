#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::ExtractProfileParameters(int row) {}
void TForm1::ExtractListParameters() {}
