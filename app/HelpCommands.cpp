#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::SetGeneralOptions1Click() {}
void TForm1::ButtonBrowseForFolderClick() {}
void TForm1::OpenHelpFile1Click() {}
void TForm1::VisitOurWebsite1Click() {}
void TForm1::About1Click() {}
