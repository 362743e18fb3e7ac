// The user guide lives beside the program twice over: compiled as help.chm
// for a CHM viewer, and as HTML pages under help/ for any web browser.
// Everything here runs on the GUI thread (QDesktopServices).
#pragma once

#include <QString>

// programFolder ends with '/' (AppContext::programFolder)
QString helpChmPath(const QString& programFolder);
QString helpHtmlPath(const QString& programFolder);

// True when some desktop entry, the user's or the system's, declares that it
// opens CHM files. Most Linux desktops have none, and handing them a .chm
// opens an archive manager or nothing at all.
bool chmViewerRegistered();

// Opens help.chm where a CHM viewer is registered, else the HTML guide in the
// default browser. False when neither could be handed to the desktop.
bool openHelpGuide(const QString& programFolder);

// What the user is told when the guide could not be opened: where it is.
QString helpNotOpenedMessage(const QString& programFolder);
