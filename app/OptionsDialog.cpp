#include "app/OptionsDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

// Placeholder construction.
TForm4::TForm4(TForm1* mainForm) : QDialog(nullptr), m_mainForm(mainForm)
{
    GroupBox1 = new QGroupBox(this);
    CheckBoxOverWrite = new QCheckBox(GroupBox1);
    SpinEdit1 = new QSpinBox(GroupBox1);
    SpinEdit1->setRange(26, 47);
    SpinEdit1->setValue(29);
    Label1 = new QLabel(GroupBox1);
    Button1 = new QPushButton("Done", this);
    FormCreate();
}
void TForm4::FormCreate() { LoadSettings(); }
void TForm4::Button1Click() { hide(); }
void TForm4::SpinEdit1Change() {}
