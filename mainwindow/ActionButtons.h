#ifndef TOVRIK_MAINWINDOW_ACTIONBUTTONS_H
#define TOVRIK_MAINWINDOW_ACTIONBUTTONS_H

#include <array>
#include <cstddef>

// The six composite action buttons of the main window, in the order they
// are created (which is also the keyboard order).
enum class ActionKey : size_t {
    InitializeToken,
    LogIn,
    ChangePIN,
    RenameToken,
    ChangeSOPIN,
    UnlockPIN,
};
constexpr size_t kActionCount = 6;

struct ActionButtonInfo {
    ActionKey key;
    const char* namePart;  // window names are "ID_BTN_" / "ID_LBE_" + this
    const char* caption;   // English; translated where shown
    const char* enabledIcon;
    const char* disabledIcon;
};

// Indexed by ActionKey.
extern const std::array<ActionButtonInfo, kActionCount> kActionButtons;

// Top to bottom on screen: Unlock User PIN stands above Change SO PIN.
extern const std::array<ActionKey, kActionCount> kActionScreenOrder;

// A composite button is built from seventeen pieces plus its label.
constexpr size_t kPieceCount = 17;
// The piece suffixes: ten border lines, six body pieces and the icon.
extern const std::array<const char*, kPieceCount> kPieceSuffixes;
constexpr size_t kFirstBodyPiece = 10;
constexpr size_t kIconPiece = 16;

#endif
