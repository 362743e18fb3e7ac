#include "app/MainWindow.h"

// Placeholder until this part lands.

void TForm1::FillStandardLists() {}
void TForm1::Preset3GP() {}
void TForm1::Preset3G2() {}
void TForm1::PresetASF() {}
void TForm1::PresetAVI() {}
void TForm1::PresetDVD() {}
void TForm1::PresetFlash() {}
void TForm1::PresetMOV() {}
void TForm1::PresetMP4() {}
void TForm1::PresetMPEG() {}
void TForm1::PresetRM() {}
void TForm1::PresetSVCD() {}
void TForm1::PresetVCD() {}
void TForm1::PresetWMV() {}
void TForm1::PresetAAC() {}
void TForm1::PresetAU() {}
void TForm1::PresetM4A() {}
void TForm1::PresetOGG() {}
void TForm1::PresetRA() {}
void TForm1::PresetWAV() {}
void TForm1::PresetWMA() {}
void TForm1::PresetiPad() {}
void TForm1::PresetiPadMini() {}
void TForm1::PresetiPhone() {}
void TForm1::PresetiPhoneTV() {}
void TForm1::PresetiPod() {}
void TForm1::PresetiPodNano() {}
void TForm1::PresetiPodTouch() {}
void TForm1::PresetiPodTV() {}
void TForm1::PresetAppleTV() {}
void TForm1::PresetAndroid() {}
void TForm1::PresetSamsungGalaxy() {}
void TForm1::PresetKindleFire() {}
void TForm1::PresetBlackBerry() {}
void TForm1::PresetSmartPhone() {}
void TForm1::PresetPSP() {}
void TForm1::PresetPS3() {}
void TForm1::PresetArchosAV700() {}
void TForm1::PresetZune() {}
void TForm1::PresetMPEGAudio(const QString& codec) {}
