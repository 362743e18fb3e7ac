#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::ConvertNextItem() {}
