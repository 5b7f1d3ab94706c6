#ifndef TOVRIK_MAINWINDOW_MAINWINDOWIDS_H
#define TOVRIK_MAINWINDOW_MAINWINDOWIDS_H

// Identifiers of the main window and its dialogs, handed out once at
// program start from a range of their own so they never collide with the
// toolkit's standard identifiers.
long NewMainWindowId();

#endif
