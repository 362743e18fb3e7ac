// What assistive tools learn of the file list. Qt 6.4's item views tell a
// screen reader that a row is checked, but never that it could be: an
// unchecked row then has no box at all, and the toggle action selects the
// row rather than ticking it. The list answers for itself instead: its
// caption cells are checkable, say whether they are checked, and their
// toggle action ticks or clears the box as Space does.
//
// Everything here runs on the GUI thread, where Qt asks for it.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace filelist {

// The accessibility factory for FileListView (installed by its first
// construction); nullptr for any other object.
QAccessibleInterface* fileListAccessibleFactory(const QString& className, QObject* object);

}  // namespace filelist
