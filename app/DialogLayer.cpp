#include "app/DialogLayer.h"

// Placeholder.
QStringList qtNameFiltersFromPairs(const QString&) { return {}; }
QStringList patternsFromPairs(const QString&) { return {}; }
int QtDialogLayer::messageBox(const ShownMessage& message) { return message.defaultButton; }
QStringList QtDialogLayer::openFiles(const QString&, const QString&, int) { return {}; }
std::optional<QString> QtDialogLayer::browseFolder(const QString&, const QString&) { return std::nullopt; }
void QtDesktopOpener::open(const QString&) {}
