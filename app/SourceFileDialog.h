// The open dialog of the Add File command. Qt's own file dialog lists a
// folder through a model that leaves out every name that is not UTF-8, so
// such a file could not be picked at all; this one reads the folder with
// readdir and hands back each chosen file as the bytes the file system
// spells it with (the names are only shown decoded).
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class SourceFileDialog : public QDialog {
    Q_OBJECT
public:
    // filterPairs in the "Text|patterns|" form; filterIndex counts from 1
    SourceFileDialog(QWidget* parent, const QString& title, const QString& filterPairs, int filterIndex,
                     const QByteArray& startFolder);

    // after an accepted exec(): the chosen files as full paths, in the order listed
    QList<QByteArray> chosenFiles() const { return m_chosen; }
    QByteArray folder() const { return m_folder; }
    // shows `folder`; false (and nothing changes) when it cannot be read
    bool openFolder(const QByteArray& folder);

private:
    void refill();
    void choiceChanged();
    void takeChoice();
    void goUp();
    // a name as typed or shown, as the bytes of a path in the shown folder
    QByteArray pathOfTypedName(const QString& name) const;
    QStringList typedNames() const;

    QLineEdit* m_lookIn = nullptr;
    QToolButton* m_up = nullptr;
    QListWidget* m_places = nullptr;
    QTreeWidget* m_entries = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_types = nullptr;
    QPushButton* m_open = nullptr;
    QList<QStringList> m_typePatterns;
    QByteArray m_folder;
    QList<QByteArray> m_chosen;
    QString m_nameFromChoice;  // what choiceChanged() wrote into m_name
};
