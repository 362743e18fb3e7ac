#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::ButtonConvertClick() {}
void TForm1::Convert1Click() {}
void TForm1::ButtonStopConvertClick() {}
void TForm1::ButtonStopSmallClick() {}
void TForm1::TimerConvertAgainTimer() {}
void TForm1::ConvertAgain() {}
void TForm1::FFVCLProgress(QObject* sender, const TProgressInfo& info) {}
void TForm1::FFVCLTerminate(QObject* sender, const TTerminateInfo& info) {}
