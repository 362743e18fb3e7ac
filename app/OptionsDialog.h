// "Additional Options": overwrite switch, the output list's drop-down row
// count and how many files convert at once.
#pragma once

#include "convert/RunSlots.h"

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
    QLabel* LabelFilesAtOnce = nullptr;
    QComboBox* ComboFilesAtOnce = nullptr;  // "Auto", 1, 2, 3, 4, 6, 8
    QPushButton* Button1 = nullptr;
    QLabel* LabelLoudness = nullptr;
    QComboBox* ComboLoudness = nullptr;  // "Normalize loudness:"
    int loudness() const;                // stored form: 0 off, else the target's absolute value
    void setLoudness(int stored);

    QLabel* LabelSplit = nullptr;
    QComboBox* ComboSplit = nullptr;  // "Split long videos into pieces:" Auto, Never
    convert::SplitChoice splitChoice() const;
    // Picks the choice stored as `value` (0 Auto, 1 Never); anything else picks "Auto".
    void setSplitChoice(int value);
    int splitStored() const;

    // The choice as a number: 0 "Auto", else the files at once.
    int filesAtOnce() const;
    // Picks the choice for `value`; a value that is no choice picks "Auto".
    void setFilesAtOnce(int value);

    // ---- runs over a whole library (app/OptionsDialog.cpp) ----
    QGroupBox* GroupBoxLibrary = nullptr;
    QCheckBox* CheckBoxSkipConverted = nullptr;  // ignored while CheckBoxOverWrite is checked
    QCheckBox* CheckBoxKeepFolders = nullptr;
    QCheckBox* CheckBoxKeepDates = nullptr;
    QLabel* LabelEndOfRun = nullptr;
    QComboBox* ComboEndOfRun = nullptr;  // EndOfRunAction order; never stored
    // Skipping applies: checked and not overruled by overwriting.
    bool skipConverted() const;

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
    void addLibraryOptions();
    // no label clipped by the list beside it, in whatever font the dialog has
    void fitLabelledLists();
    TForm1* m_mainForm;
};
