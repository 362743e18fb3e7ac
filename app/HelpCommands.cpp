// Options dialog, output folder browse, help, web site and About.
#include "app/AboutBox.h"
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"

#include <QLineEdit>

void TForm1::SetGeneralOptions1Click()
{
    if (!Form4) return;
    // not modal: the main window stays usable while the dialog is open
    Form4->move(geometry().center() - Form4->rect().center());
    Form4->show();
    Form4->raise();
    Form4->activateWindow();
}

void TForm1::ButtonBrowseForFolderClick()
{
    if (ConversionRunning) return;
    const std::optional<QString> chosen =
        dialogs().browseFolder(QStringLiteral("Choose the required output folder below :"), BrowseFolderName);
    if (!chosen) return;
    EditOutputFolder->setText(*chosen);
    BrowseFolderName = *chosen;
}

void TForm1::OpenHelpFile1Click()
{
    // a bare name: the desktop looks for it in the current directory
    m_context.opener->open(QStringLiteral("help.chm"));
}

void TForm1::VisitOurWebsite1Click()
{
    m_context.opener->open(QStringLiteral(CLIPVALE_WEBSITE));
}

void TForm1::About1Click()
{
    if (!FormAbout) return;
    FormAbout->move(geometry().center() - FormAbout->rect().center());
    FormAbout->exec();
}
