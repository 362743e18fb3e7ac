// The About box.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TForm1;

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(TForm1* mainForm);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label5 = nullptr;
    QFrame* PanelDemar = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* SpeedButton1 = nullptr;

    void FormCreate();
    void SpeedButton1Click();
    void Label2Click();
    void Label3Click();

private:
    // Also the QDialog parent, so Qt deletes this dialog with the main window at the latest. It
    // must not be null, because the constructor already reads its context.
    TForm1* m_mainForm;
};
