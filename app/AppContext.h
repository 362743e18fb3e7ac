// What the main window is given from outside: where the program lives, how
// it talks to the user, how it opens things on the desktop, whether it may
// use the stored settings. Tests and the batch mode fill it their own way.
#pragma once

#include <QString>

class DialogLayer;
class DesktopOpener;

struct AppContext {
    QString programFolder;           // with trailing '/'; engine module and help.chm live here
    DialogLayer* dialogs = nullptr;  // never null once the window exists
    DesktopOpener* opener = nullptr; // never null once the window exists
    bool useStoredSettings = true;   // batch mode: start from the first-run state, store nothing
    bool inhibitSleep = true;        // false: a run never asks the desktop to stay awake
    QString settingsFilePath;        // empty: the user's own settings file
    int platformMajorVersion = 6;    // font rule: 6 or more means a modern desktop
    QString listFilePath;            // where the list survives a crash; empty: not kept (batch mode)
};
