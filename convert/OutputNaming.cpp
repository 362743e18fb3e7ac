#include "app/MainWindow.h"

// Placeholder until this part lands.
QString MakeOutputFileName(const QString& path, const QString& extension) { return path + extension; }
QString ParseFrameSize(const QString& text) { return text; }
