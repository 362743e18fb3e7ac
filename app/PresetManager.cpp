#include "app/PresetManager.h"

#include "app/DialogLayer.h"
#include "app/WindowState.h"
#include "profiles/ListState.h"
#include "profiles/ProfileRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kFilter = QStringLiteral("Clipvale presets (*.json);;All files (*)");
}

PresetManager::PresetManager(const QString& folder, DialogLayer& dialogs, QWidget* parent)
    : QDialog(parent), m_folder(folder), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Manage Presets"));
    List = new QListWidget(this);
    ButtonRename = new QPushButton(QStringLiteral("&Rename..."), this);
    ButtonDelete = new QPushButton(QStringLiteral("&Delete"), this);
    ButtonImport = new QPushButton(QStringLiteral("&Import..."), this);
    ButtonExport = new QPushButton(QStringLiteral("&Export..."), this);
    ButtonClose = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {ButtonRename, ButtonDelete, ButtonImport, ButtonExport}) buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(ButtonClose);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(List, 1);
    layout->addLayout(buttons);
    resize(420, 260);

    connect(ButtonRename, &QPushButton::clicked, this, [this] { renameSelected(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { deleteSelected(); });
    connect(ButtonImport, &QPushButton::clicked, this, [this] { importFile(); });
    connect(ButtonExport, &QPushButton::clicked, this, [this] { exportSelected(); });
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(List, &QListWidget::currentRowChanged, this, [this](int row) {
        for (QPushButton* button : {ButtonRename, ButtonDelete, ButtonExport}) button->setEnabled(row >= 0);
    });
    reload();
}

void PresetManager::reload()
{
    const QString kept = selectedName();
    List->clear();
    for (const WindowPreset& preset : loadPresets(m_folder)) List->addItem(preset.name);
    const auto found = List->findItems(kept, Qt::MatchExactly);
    List->setCurrentRow(found.isEmpty() ? (List->count() ? 0 : -1) : List->row(found.first()));
    for (QPushButton* button : {ButtonRename, ButtonDelete, ButtonExport}) button->setEnabled(List->currentRow() >= 0);
}

QString PresetManager::selectedName() const
{
    const QListWidgetItem* item = List ? List->currentItem() : nullptr;
    return item ? item->text() : QString();
}

bool PresetManager::store(const WindowPreset& preset, const QString& replacing)
{
    const QString path = m_folder + u'/' + presetFileName(preset.name);
    if (QFileInfo::exists(path) && preset.name != replacing) {
        const int answer = m_dialogs.messageBox(
            {QStringLiteral("A preset named \"%1\" exists already. Replace it?").arg(preset.name),
             QStringLiteral("Confirmation"), MsgIcon::Question, mbYes | mbNo, mbNo});
        if (answer != mbYes) return false;
    }
    QString error;
    if (!writePresetFile(path, preset, error)) {
        m_dialogs.information(QStringLiteral("The preset could not be saved: %1").arg(error));
        return false;
    }
    return true;
}

void PresetManager::renameSelected()
{
    const QString name = selectedName();
    if (name.isEmpty()) return;
    QString error;
    std::optional<WindowPreset> preset = findPreset(m_folder, name, error);
    if (!preset) {
        m_dialogs.information(QStringLiteral("The preset \"%1\" cannot be read: %2").arg(name, error));
        return;
    }
    const std::optional<QString> newName =
        m_dialogs.askText(QStringLiteral("Rename Preset"), QStringLiteral("New name of the preset:"), name);
    if (!newName || newName->trimmed().isEmpty() || *newName == name) return;
    preset->name = *newName;
    if (!store(*preset)) return;
    // the old file goes only once the new one is written
    if (presetFileName(name) != presetFileName(*newName)) QFile::remove(m_folder + u'/' + presetFileName(name));
    reload();
    List->setCurrentItem(List->findItems(*newName, Qt::MatchExactly).value(0));
    emit presetsChanged();
}

void PresetManager::deleteSelected()
{
    const QString name = selectedName();
    if (name.isEmpty()) return;
    const int answer = m_dialogs.messageBox({QStringLiteral("Delete the preset \"%1\"?").arg(name),
                                             QStringLiteral("Confirmation"), MsgIcon::Question, mbYes | mbNo, mbNo});
    if (answer != mbYes) return;
    QFile::remove(m_folder + u'/' + presetFileName(name));
    reload();
    emit presetsChanged();
}

void PresetManager::importFile()
{
    const QString path = m_dialogs.openFileName(QStringLiteral("Import Preset"), kFilter, QDir::homePath());
    if (path.isEmpty()) return;
    QString error;
    const std::optional<WindowPreset> preset = readPresetFile(path, error);
    if (!preset) {
        m_dialogs.information(QStringLiteral("The file cannot be imported: %1").arg(error));
        return;
    }
    // a preset this version cannot apply as a whole would only fail later
    const QStringList missing = presetProblems(profiles::startingLists(), *preset);
    if (!missing.isEmpty()) {
        m_dialogs.information(QStringLiteral("The file cannot be imported: this version has no ") +
                              missing.join(QLatin1String(", ")) + u'.');
        return;
    }
    if (!store(*preset)) return;
    reload();
    List->setCurrentItem(List->findItems(preset->name, Qt::MatchExactly).value(0));
    emit presetsChanged();
}

void PresetManager::exportSelected()
{
    const QString name = selectedName();
    if (name.isEmpty()) return;
    QString error;
    const std::optional<WindowPreset> preset = findPreset(m_folder, name, error);
    if (!preset) {
        m_dialogs.information(QStringLiteral("The preset \"%1\" cannot be read: %2").arg(name, error));
        return;
    }
    const QString path = m_dialogs.saveFileName(QStringLiteral("Export Preset"), kFilter,
                                                QDir::homePath() + u'/' + presetExportFileName(name));
    if (path.isEmpty()) return;
    if (!writePresetFile(path, *preset, error))
        m_dialogs.information(QStringLiteral("The preset could not be exported: %1").arg(error));
}
