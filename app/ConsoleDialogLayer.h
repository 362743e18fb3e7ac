// A dialog layer without windows: every message box is answered with its
// default button and its caption and text go to standard error; file dialogs
// and the folder browser are cancelled. Chosen with CLIPVALE_DIALOGS=stderr,
// for runs without anyone at the screen.
#pragma once

#include "app/DialogLayer.h"

#include <QUrl>

#include <vector>

class ConsoleDialogLayer : public DialogLayer {
public:
    std::vector<ShownMessage> shownMessages;

    int messageBox(const ShownMessage& message) override;
    QStringList openFiles(const QString& title, const QString& filterPairs, int filterIndex,
                          const QString& startFolder) override;
    std::optional<QString> browseFolder(const QString& headline, const QString& startFolder) override;
};

// true when CLIPVALE_DIALOGS=stderr
bool consoleDialogsRequested();

// What the desktop's open action is given for a target: "mailto:" and web
// addresses as they are, anything else as a file (relative to the current directory).
QUrl desktopTargetUrl(const QString& target);
