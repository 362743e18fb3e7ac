// "Manage Presets": rename, delete, import from a file, export to a file.
// Every question and notice goes through the dialog layer; the presets
// folder is the only state, read again after each change. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class DialogLayer;
class QListWidget;
class QPushButton;
struct WindowPreset;

class PresetManager : public QDialog {
    Q_OBJECT
public:
    PresetManager(const QString& folder, DialogLayer& dialogs, QWidget* parent = nullptr);

    QListWidget* List = nullptr;  // one row per preset, in name order
    QPushButton* ButtonRename = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QPushButton* ButtonImport = nullptr;
    QPushButton* ButtonExport = nullptr;
    QPushButton* ButtonClose = nullptr;

    void reload();
    void renameSelected();
    void deleteSelected();
    void importFile();
    void exportSelected();

signals:
    void presetsChanged();

private:
    QString selectedName() const;
    // Writes under the preset's own name, asking first when that name is taken
    // by another file; false when cancelled or failed (the user was told).
    bool store(const WindowPreset& preset, const QString& replacing = QString());

    QString m_folder;
    DialogLayer& m_dialogs;
};
