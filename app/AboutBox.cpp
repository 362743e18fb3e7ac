#include "app/AboutBox.h"

// Placeholder construction.
TFormAbout::TFormAbout(TForm1* mainForm) : QDialog(nullptr), m_mainForm(mainForm) {}
void TFormAbout::FormCreate() {}
void TFormAbout::SpeedButton1Click() { accept(); }
void TFormAbout::Label2Click() {}
void TFormAbout::Label3Click() {}
