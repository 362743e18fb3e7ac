#include "app/Startup.h"

// Placeholder until this part lands.
int runBatch(QApplication&, const QStringList&) { return 2; }
