#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::AdvanceSimpleSettings() {}
void TForm1::UseSimpleView1Click() {}
void TForm1::UseAdvanceView2Click() {}
void TForm1::FillQualityLists() {}
void TForm1::RefreshSimpleView() {}
void TForm1::ComboBoxVideoQualityChange() {}
void TForm1::ComboBoxAudioQualityChange() {}
void TForm1::ApplyQualityLevels() {}
void TForm1::ComboBoxVideoSizeChange() {}
void TForm1::ComboBoxVideoFramerateChange() {}
void TForm1::ComboBoxAudioChannelsChange() {}
