// Options dialog, output folder browse, help, web site and About.
#include "app/AboutBox.h"
#include "app/DialogLayer.h"
#include "app/HelpGuide.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The CHM type under every name desktop entries use for it.
QStringList chmMimeNames()
{
    QStringList names{QStringLiteral("application/vnd.ms-htmlhelp"), QStringLiteral("application/x-chm")};
    const QMimeType known = QMimeDatabase().mimeTypeForName(names.first());
    if (known.isValid())
        for (const QString& alias : known.aliases())
            if (!names.contains(alias)) names << alias;
    return names;
}

bool openLocalFile(const QString& path)
{
    return QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace

QString helpChmPath(const QString& programFolder)
{
    return programFolder + QStringLiteral("help.chm");
}

QString helpHtmlPath(const QString& programFolder)
{
    return programFolder + QStringLiteral("help/index.html");
}

bool chmViewerRegistered()
{
    return desktopEntryHandles(chmMimeNames());
}

bool openHelpGuide(const QString& programFolder)
{
    if (chmViewerRegistered() && openLocalFile(helpChmPath(programFolder))) return true;
    return openLocalFile(helpHtmlPath(programFolder));
}

QString helpNotOpenedMessage(const QString& programFolder)
{
    const QString html = helpHtmlPath(programFolder);
    if (QFileInfo::exists(html))
        return QStringLiteral("The help could not be opened. You can read it in a web browser:\n%1").arg(html);
    return QStringLiteral("The help could not be found. It belongs in this folder:\n%1")
        .arg(QFileInfo(html).absolutePath());
}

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
    if (run().converting()) return;
    // opens at the current output folder; without one, where the last browse ended
    const QString current = EditOutputFolder->text().trimmed();
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : BrowseFolderName;
    const std::optional<QString> chosen =
        dialogs().browseFolder(QStringLiteral("Choose the required output folder below :"), start);
    if (!chosen) return;
    EditOutputFolder->setText(*chosen);
    BrowseFolderName = *chosen;
}

void TForm1::OpenHelpFile1Click()
{
    // Beside the program, not in the current folder: a menu launcher starts
    // Clipvale from the home folder. The desktop is asked directly rather
    // than through the context's opener, because only its answer tells
    // whether the HTML guide has to stand in.
    if (openHelpGuide(m_context.programFolder)) return;
    dialogs().information(helpNotOpenedMessage(m_context.programFolder));
}

void TForm1::VisitOurWebsite1Click()
{
    openOnDesktop(Target::WebSite, QStringLiteral(CLIPVALE_WEBSITE));
}

void TForm1::openOnDesktop(Target kind, const QString& target)
{
    if (m_context.opener->open(target)) return;
    QString shown = target;
    QString text;
    switch (kind) {
    case Target::WebSite: text = QStringLiteral("No web browser could be opened. The web site is:\n%1"); break;
    case Target::SupportMail:
        shown.remove(QRegularExpression(QStringLiteral("^mailto:"), QRegularExpression::CaseInsensitiveOption));
        text = QStringLiteral("No mail program could be opened. Please write to:\n%1");
        break;
    case Target::Folder: text = QStringLiteral("No file manager could be opened. The folder is:\n%1"); break;
    }
    dialogs().information(text.arg(shown));
}

void TForm1::About1Click()
{
    if (!FormAbout) return;
    FormAbout->move(geometry().center() - FormAbout->rect().center());
    FormAbout->exec();
}
