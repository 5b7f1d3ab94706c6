#ifndef TOVRIK_WINDOWHELPERS_WINDOWIDS_H
#define TOVRIK_WINDOWHELPERS_WINDOWIDS_H

// Identifiers of the windows and their controls, handed out once at
// program start from a range of their own so they never collide with the
// toolkit's standard identifiers.
long NewWindowId();

#endif
