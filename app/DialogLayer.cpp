// Real Qt dialogs behind the dialog layer, and the desktop's open action.
#include "app/DialogLayer.h"

#include "app/ConsoleDialogLayer.h"
#include "app/SourceFileDialog.h"
#include "filelist/SourcePaths.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

#include <cstdio>

// "Text|p1;p2|Text|p3|" -> [(Text, [p1, p2]), (Text, [p3])]; an odd last part is dropped
QList<QPair<QString, QStringList>> filterPairsOf(const QString& pairs)
{
    QList<QPair<QString, QStringList>> result;
    const QStringList parts = pairs.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(QLatin1Char(';'))) {
            const QString pattern = raw.trimmed();
            if (!pattern.isEmpty()) patterns << pattern;
        }
        if (parts[i].isEmpty() && patterns.isEmpty()) continue;
        result.append({parts[i], patterns});
    }
    return result;
}

namespace {

QMessageBox::Icon toQtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

constexpr struct {
    MsgButton ours;
    QMessageBox::StandardButton qt;
} kButtons[] = {
    {mbOK, QMessageBox::Ok},
    {mbYes, QMessageBox::Yes},
    {mbNo, QMessageBox::No},
    {mbCancel, QMessageBox::Cancel},
};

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

QWidget* dialogParent()
{
    if (QWidget* active = QApplication::activeWindow()) return active;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops)
        if (w->isVisible() && w->inherits("QMainWindow")) return w;
    return nullptr;
}

}  // namespace

QStringList qtNameFiltersFromPairs(const QString& pairs)
{
    QStringList filters;
    for (const auto& [text, patterns] : filterPairsOf(pairs))
        filters << QStringLiteral("%1 (%2)").arg(text, patterns.join(QLatin1Char(' ')));
    return filters;
}

QStringList patternsFromPairs(const QString& pairs)
{
    QStringList all;
    for (const auto& pair : filterPairsOf(pairs))
        for (const QString& pattern : pair.second)
            if (!all.contains(pattern)) all << pattern;
    return all;
}

int QtDialogLayer::messageBox(const ShownMessage& message)
{
    QMessageBox box(toQtIcon(message.icon), message.caption, message.text, QMessageBox::NoButton, dialogParent());
    for (const auto& b : kButtons) {
        if (!(message.buttons & b.ours)) continue;
        QPushButton* button = box.addButton(b.qt);
        if (message.defaultButton == b.ours) box.setDefaultButton(button);
    }
    box.exec();
    const auto pressed = box.standardButton(box.clickedButton());
    for (const auto& b : kButtons)
        if (b.qt == pressed) return b.ours;
    // closed without a button (Escape, window close): the box's escape answer
    if (message.buttons & mbCancel) return mbCancel;
    if (message.buttons & mbNo) return mbNo;
    return message.defaultButton;
}

QList<QByteArray> DialogLayer::openSourceFiles(const QString& title, const QString& filterPairs, int filterIndex,
                                               const QByteArray& startFolder)
{
    QList<QByteArray> files;
    for (const QString& file : openFiles(title, filterPairs, filterIndex, displayPath(startFolder)))
        files << nativePath(file);
    return files;
}

QStringList QtDialogLayer::openFiles(const QString& title, const QString& filterPairs, int filterIndex,
                                     const QString& startFolder)
{
    QStringList files;
    for (const QByteArray& file : openSourceFiles(title, filterPairs, filterIndex, nativePath(startFolder)))
        files << displayPath(file);
    return files;
}

QList<QByteArray> QtDialogLayer::openSourceFiles(const QString& title, const QString& filterPairs, int filterIndex,
                                                 const QByteArray& startFolder)
{
    // Qt's file dialog lists folders through a model that leaves out names
    // that are not UTF-8; ours reads the folder itself and keeps the bytes.
    SourceFileDialog dialog(dialogParent(), title, filterPairs, filterIndex, startFolder);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.chosenFiles();
}

std::optional<QString> QtDialogLayer::browseFolder(const QString& headline, const QString& startFolder)
{
    const QString start = QDir(startFolder).exists() && !startFolder.isEmpty() ? startFolder : QString();
    const QString chosen = QFileDialog::getExistingDirectory(dialogParent(), headline, start,
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

QUrl desktopTargetUrl(const QString& target)
{
    // web and mail targets are addresses; anything else names a file, a bare
    // name meaning one in the current directory
    const QUrl asUrl(target);
    if (target.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive) ||
        (asUrl.isValid() && asUrl.scheme().size() > 1 && target.contains(QLatin1String("://"))))
        return asUrl;
    return QUrl::fromLocalFile(QDir::current().absoluteFilePath(target));
}

bool desktopEntryHandles(const QStringList& mimeTypes)
{
    // The user's applications folder comes first: an entry there hides a
    // system entry of the same id, which is how a user overrides or removes one.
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
                if (mimeTypes.contains(type)) return true;
        }
    }
    return false;
}

namespace {

// The types a program must declare to open the address: its scheme's
// handler, or the file's type with the types it is a kind of.
QStringList handlerTypesFor(const QUrl& url)
{
    if (!url.isLocalFile()) return {QStringLiteral("x-scheme-handler/") + url.scheme().toLower()};
    // a folder needs no type database to know
    if (QFileInfo(url.toLocalFile()).isDir()) return {QStringLiteral("inode/directory")};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile());
    QStringList types{type.name()};
    types << type.aliases() << type.allAncestors();
    return types;
}

}  // namespace

bool QtDesktopOpener::open(const QString& target)
{
    const QUrl url = desktopTargetUrl(target);
    // Handed a target it has no program for, the desktop's opener gives up
    // later and silently; asked first, the user can be told at once.
    if (!desktopEntryHandles(handlerTypesFor(url))) return false;
    return QDesktopServices::openUrl(url);
}

int ConsoleDialogLayer::messageBox(const ShownMessage& message)
{
    shownMessages.push_back(message);
    std::fprintf(stderr, "%s: %s\n", qPrintable(message.caption), qPrintable(message.text));
    std::fflush(stderr);
    return message.defaultButton;
}

QStringList ConsoleDialogLayer::openFiles(const QString&, const QString&, int, const QString&)
{
    return {};
}

std::optional<QString> ConsoleDialogLayer::browseFolder(const QString&, const QString&)
{
    return std::nullopt;
}

bool consoleDialogsRequested()
{
    return qEnvironmentVariable("CLIPVALE_DIALOGS").compare(QLatin1String("stderr"), Qt::CaseInsensitive) == 0;
}

std::optional<QString> QtDialogLayer::askText(const QString& title, const QString& label, const QString& text)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(QApplication::activeWindow(), title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

QString QtDialogLayer::saveFileName(const QString& title, const QString& filter, const QString& startPath)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, startPath, filter);
}

QString QtDialogLayer::openFileName(const QString& title, const QString& filter, const QString& startFolder)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), title, startFolder, filter);
}
