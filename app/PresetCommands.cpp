// The Presets menu and File > "Copy as Command Line".
#include "app/DialogLayer.h"
#include "app/JobFile.h"
#include "app/MainWindow.h"
#include "app/PresetManager.h"
#include "app/WindowState.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>

void TForm1::setUpPresetCommands()
{
    MenuPresets = new QMenu(QStringLiteral("&Presets"), this);
    MenuPresets->setObjectName(QStringLiteral("MenuPresets"));
    menuBar()->insertMenu(MenuHelp->menuAction(), MenuPresets);
    SaveCurrentSettingsAs1 = new QAction(QStringLiteral("&Save Current Settings As..."), this);
    ManagePresets1 = new QAction(QStringLiteral("&Manage Presets..."), this);
    connect(SaveCurrentSettingsAs1, &QAction::triggered, this, [this] { SaveCurrentSettingsAs1Click(); });
    connect(ManagePresets1, &QAction::triggered, this, [this] { ManagePresets1Click(); });
    FillPresetsMenu();

    CopyAsCommandLine1 = new QAction(QStringLiteral("Copy as Co&mmand Line"), this);
    connect(CopyAsCommandLine1, &QAction::triggered, this, [this] { CopyAsCommandLine1Click(); });
    MenuFile->insertAction(Exit1, CopyAsCommandLine1);
    MenuFile->insertSeparator(Exit1);
}

void TForm1::FillPresetsMenu()
{
    MenuPresets->clear();
    MenuPresets->addAction(SaveCurrentSettingsAs1);
    const QList<WindowPreset> presets = loadPresets(presetsFolder(context()));
    if (!presets.isEmpty()) MenuPresets->addSeparator();
    for (const WindowPreset& preset : presets) {
        // a name's own "&" is shown, not taken as a mnemonic
        QString text = preset.name;
        text.replace(u'&', QLatin1String("&&"));
        QAction* item = MenuPresets->addAction(text);
        const QString name = preset.name;
        connect(item, &QAction::triggered, this, [this, name] { PresetItemClick(name); });
    }
    MenuPresets->addSeparator();
    MenuPresets->addAction(ManagePresets1);
}

void TForm1::SaveCurrentSettingsAs1Click()
{
    const std::optional<QString> answer = dialogs().askText(QStringLiteral("Save Current Settings As"),
                                                            QStringLiteral("Name of the preset:"), QString());
    if (!answer) return;
    const QString name = answer->trimmed();
    if (name.isEmpty()) {
        dialogs().information(QStringLiteral("A preset needs a name."));
        return;
    }
    const QString folder = presetsFolder(context());
    if (folder.isEmpty()) {
        dialogs().information(QStringLiteral("There is no folder for settings in this account."));
        return;
    }
    const QString path = folder + u'/' + presetFileName(name);
    if (QFileInfo::exists(path)) {
        const int replace = dialogs().messageBox({QStringLiteral("A preset named \"%1\" exists already. Replace it?").arg(name),
                                                  QStringLiteral("Confirmation"), MsgIcon::Question, mbYes | mbNo, mbNo});
        if (replace != mbYes) return;
    }
    QString error;
    if (!writePresetFile(path, capturePreset(*this, name), error)) {
        dialogs().information(QStringLiteral("The preset could not be saved: %1").arg(error));
        return;
    }
    FillPresetsMenu();
}

void TForm1::PresetItemClick(const QString& name)
{
    QString error;
    const std::optional<WindowPreset> preset = findPreset(presetsFolder(context()), name, error);
    if (!preset) {
        dialogs().information(QStringLiteral("The preset \"%1\" cannot be used: %2").arg(name, error));
        return;
    }
    const QStringList missing = applyPreset(*this, *preset);
    if (!missing.isEmpty())
        dialogs().information(QStringLiteral("The preset \"%1\" was not applied; this version has no ").arg(name) +
                              missing.join(QLatin1String(", ")) + u'.');
}

void TForm1::ManagePresets1Click()
{
    PresetManager manager(presetsFolder(context()), dialogs(), this);
    connect(&manager, &PresetManager::presetsChanged, this, [this] { FillPresetsMenu(); });
    manager.exec();
}

void TForm1::CopyAsCommandLine1Click()
{
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    CommandLine command = commandLineFor(*this, program);
    const convert::SourceRows& rows = m_controller->rows();
    if (command.refusal.isEmpty() && batch::rowsNeedJobFile(rows)) {
        // rows with settings or names of their own go in a job file the command reads
        const QString path = dialogs().saveFileName(QStringLiteral("Save Job File"),
                                                    QStringLiteral("Job files (*.jobs);;All files (*)"),
                                                    QDir::homePath() + QStringLiteral("/clipvale.jobs"));
        if (path.isEmpty()) return;
        QByteArray text;
        for (int row = 0; row < rows.count(); ++row)
            if (rows.at(row).checked) text += batch::jobLineText(batch::jobLineOf(rows.at(row))) + '\n';
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
            dialogs().information(QStringLiteral("The job file could not be written: ") + file.errorString());
            return;
        }
        command = convert::commandLineOf(snapshotOf(*this), program, QFile::encodeName(path));
    }
    if (!command.refusal.isEmpty()) {
        dialogs().information(QStringLiteral("The settings cannot be written as a command line. ") + command.refusal);
        return;
    }
    // the text is plain ASCII or UTF-8: bytes that are not are written as escapes
    QGuiApplication::clipboard()->setText(QString::fromUtf8(command.text()));
}
