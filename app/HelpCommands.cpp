// Options dialog, output folder browse, help, web site and About.
#include "app/AboutBox.h"
#include "app/DialogLayer.h"
#include "app/HelpGuide.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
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

// The MimeType list of a desktop entry's main group; empty for an entry
// marked Hidden (the desktop's way of deleting one).
QStringList desktopEntryMimeTypes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList types;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (inMainGroup) break;
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return {};
        if (key == QLatin1String("MimeType")) types = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return types;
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
    // The user's applications folder comes first: an entry there hides a
    // system entry of the same id, which is how a user overrides or removes one.
    const QStringList chmNames = chmMimeNames();
    QSet<QString> seenIds;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // subfolders are vendor prefixes: kde/okular.desktop is kde-okular.desktop
            const QString id = path.mid(dir.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIds.contains(id)) continue;
            seenIds.insert(id);
            for (const QString& type : desktopEntryMimeTypes(path))
                if (chmNames.contains(type)) return true;
        }
    }
    return false;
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
    if (ConversionRunning) return;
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
    m_context.opener->open(QStringLiteral(CLIPVALE_WEBSITE));
}

void TForm1::About1Click()
{
    if (!FormAbout) return;
    FormAbout->move(geometry().center() - FormAbout->rect().center());
    FormAbout->exec();
}
