#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::DeleteSelectedItem1Click() {}
void TForm1::ClearAllItems1Click() {}
void TForm1::CheckAllItems1Click() {}
void TForm1::UncheckAllItems1Click() {}
