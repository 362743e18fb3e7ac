// "Additional Options": overwrite switch and the output list's drop-down row count.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class TForm1;

class TForm4 : public QDialog {
    Q_OBJECT
public:
    // Creation runs FormCreate, which restores the stored settings.
    explicit TForm4(TForm1* mainForm);

    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CheckBoxOverWrite = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* LabelLoudness = nullptr;
    QComboBox* ComboLoudness = nullptr;  // "Normalize loudness:"
    int loudness() const;                // stored form: 0 off, else the target's absolute value
    void setLoudness(int stored);

    void FormCreate();
    void Button1Click();
    void SpinEdit1Change();

    // settings store (app/Settings.cpp)
    void LoadSettings();
    void SaveSettings();

    TForm1* mainForm() const { return m_mainForm; }

protected:
    // however the dialog closes, a row count typed outside the range is
    // brought into it, where the user sees it
    void hideEvent(QHideEvent* event) override;

private:
    TForm1* m_mainForm;
};
