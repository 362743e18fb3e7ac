// Every modal message box, the file-open dialog and the folder browser go
// through this interface. The program plugs in QtDialogLayer (real Qt
// dialogs); tests and the command-line batch mode plug in
// ScriptedDialogLayer, which answers from a script and records what would
// have been shown.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

enum class MsgIcon { None, Information, Question, Warning, Error };

// Buttons, combinable as flags; messageBox returns the one pressed.
enum MsgButton : int { mbOK = 1, mbYes = 2, mbNo = 4, mbCancel = 8 };

struct ShownMessage {
    QString text;
    QString caption;
    MsgIcon icon = MsgIcon::None;
    int buttons = mbOK;
    int defaultButton = mbOK;
};

// A file-dialog filter in the "Text|patterns|Text|patterns|" form turned into
// Qt name filters ("Text (p1 p2)"), one per pair, blanks around patterns trimmed.
QStringList qtNameFiltersFromPairs(const QString& pairs);
// Each pair of such a filter: its text and its trimmed patterns.
QList<QPair<QString, QStringList>> filterPairsOf(const QString& pairs);
// The patterns of every pair of such a filter, trimmed, without duplicates.
QStringList patternsFromPairs(const QString& pairs);

class DialogLayer {
public:
    virtual ~DialogLayer() = default;
    virtual int messageBox(const ShownMessage& message) = 0;
    // chosen files in order; empty when cancelled; opens in startFolder
    virtual QStringList openFiles(const QString& title, const QString& filterPairs,
                                  int filterIndex, const QString& startFolder) = 0;
    // The same choice as the file system spells the files: a name that is
    // not UTF-8 keeps its bytes. The text answer's bytes unless overridden.
    virtual QList<QByteArray> openSourceFiles(const QString& title, const QString& filterPairs, int filterIndex,
                                              const QByteArray& startFolder);
    // chosen folder; nullopt when cancelled
    virtual std::optional<QString> browseFolder(const QString& headline,
                                                const QString& startFolder) = 0;

    // A line of text asked for (a preset's name); nullopt when cancelled.
    virtual std::optional<QString> askText(const QString& title, const QString& label, const QString& text) {
        return std::nullopt;
    }
    // One file to write or to read (preset files); empty when cancelled.
    virtual QString saveFileName(const QString& title, const QString& filter, const QString& startPath) { return {}; }
    virtual QString openFileName(const QString& title, const QString& filter, const QString& startFolder) { return {}; }

    // Convenience for the common boxes.
    int information(const QString& text, const QString& caption = QStringLiteral("Information")) {
        return messageBox({text, caption, MsgIcon::Information, mbOK, mbOK});
    }
};

class QtDialogLayer : public DialogLayer {
public:
    int messageBox(const ShownMessage& message) override;
    QStringList openFiles(const QString& title, const QString& filterPairs,
                          int filterIndex, const QString& startFolder) override;
    QList<QByteArray> openSourceFiles(const QString& title, const QString& filterPairs, int filterIndex,
                                      const QByteArray& startFolder) override;
    std::optional<QString> browseFolder(const QString& headline,
                                        const QString& startFolder) override;
    std::optional<QString> askText(const QString& title, const QString& label, const QString& text) override;
    QString saveFileName(const QString& title, const QString& filter, const QString& startPath) override;
    QString openFileName(const QString& title, const QString& filter, const QString& startFolder) override;
};

// Answers from queues; an empty queue gives the default button, a cancelled
// file dialog and a cancelled folder browser. Everything asked is recorded.
class ScriptedDialogLayer : public DialogLayer {
public:
    std::deque<int> messageAnswers;
    std::deque<QStringList> fileAnswers;
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<std::optional<QString>> textAnswers;  // askText
    std::deque<QString> pathAnswers;                 // saveFileName and openFileName

    std::vector<ShownMessage> shownMessages;
    int fileDialogsShown = 0;
    int folderBrowsersShown = 0;
    QString lastFilterPairs;
    QString lastOpenStartFolder;
    QString lastBrowseStartFolder;
    // runs while a message box is "open" (after it is recorded, before the answer)
    std::function<void(const ShownMessage&)> onMessage;

    int messageBox(const ShownMessage& message) override {
        shownMessages.push_back(message);
        if (onMessage) onMessage(message);
        if (messageAnswers.empty()) return message.defaultButton;
        int answer = messageAnswers.front();
        messageAnswers.pop_front();
        return answer;
    }
    QStringList openFiles(const QString&, const QString& filterPairs, int,
                          const QString& startFolder) override {
        ++fileDialogsShown;
        lastFilterPairs = filterPairs;
        lastOpenStartFolder = startFolder;
        if (fileAnswers.empty()) return {};
        QStringList answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    std::optional<QString> browseFolder(const QString&, const QString& startFolder) override {
        ++folderBrowsersShown;
        lastBrowseStartFolder = startFolder;
        if (folderAnswers.empty()) return std::nullopt;
        std::optional<QString> answer;
        answer.swap(folderAnswers.front());
        folderAnswers.pop_front();
        return answer;
    }
    std::optional<QString> askText(const QString&, const QString&, const QString&) override {
        if (textAnswers.empty()) return std::nullopt;
        std::optional<QString> answer;
        answer.swap(textAnswers.front());
        textAnswers.pop_front();
        return answer;
    }
    QString lastSaveStartPath;  // the name saveFileName offered
    QString saveFileName(const QString&, const QString&, const QString& startPath) override
    {
        lastSaveStartPath = startPath;
        return nextPath();
    }
    QString openFileName(const QString&, const QString&, const QString&) override { return nextPath(); }

private:
    QString nextPath() {
        if (pathAnswers.empty()) return {};
        QString answer = pathAnswers.front();
        pathAnswers.pop_front();
        return answer;
    }
};

// The desktop's "open" action (web site, mail, folders, help file). False
// when the desktop has no program for the target.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual bool open(const QString& target) = 0;
};

class QtDesktopOpener : public DesktopOpener {
public:
    bool open(const QString& target) override;
};

class RecordingOpener : public DesktopOpener {
public:
    QStringList opened;
    bool desktopHasPrograms = true;  // false: every target is refused
    bool open(const QString& target) override
    {
        opened << target;
        return desktopHasPrograms;
    }
};

// True when some desktop entry, the user's or the system's, declares that it
// opens one of these MIME types ("x-scheme-handler/https", "inode/directory").
// A user's entry hides the system's of the same id; a Hidden one counts as gone.
bool desktopEntryHandles(const QStringList& mimeTypes);
