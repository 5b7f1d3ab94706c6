/*
 * SecureEdit.h - the PIN field that never holds the typed characters in its
 * window text.
 *
 * Each typed character lives in a cell XOR-masked with a word of a random
 * table drawn for the control (cell i with word i mod 32); the window shows
 * an asterisk in its place. The control follows every change of the window
 * text (the edit's update notification) to insert or remove cells at the
 * caret, and never keeps a selection, since typing over a selection would
 * change the text in a way the caret arithmetic cannot follow.
 */
#ifndef KSP_SECURE_EDIT_H
#define KSP_SECURE_EDIT_H

#include <array>
#include <memory>
#include <vector>

#include "DialogModel.h"
#include "cng.h"

namespace ksp {

inline constexpr std::size_t kMaskWords = 32;

class CSecureEditEx {
public:
    // Draws the mask table; Valid() tells whether that worked.
    CSecureEditEx();
    ~CSecureEditEx();
    CSecureEditEx(const CSecureEditEx &) = delete;
    CSecureEditEx &operator=(const CSecureEditEx &) = delete;

    bool Valid() const { return secureMode != 0; }

    // The window of the field, built when its dialog opens (the platform
    // binds the control to the dialog's item the same way).
    std::unique_ptr<dlg::Control> MakeWindow(dlg::Dialog &owner, const dlg::ControlTemplate &t);
    dlg::Edit *Window() const { return window_; }

    // A new wide string of the typed characters; the caller wipes and frees
    // it with FreeSecureText.
    char16_t *GetSecureText() const;
    static void FreeSecureText(char16_t *text);
    void ClearSecureText();
    void InsertChars(uint32_t position, const char16_t *chars, uint32_t count);
    void RemoveChars(uint32_t position, uint32_t count);
    void ToggleMask();
    uint32_t CellCount() const { return static_cast<uint32_t>(cells_.size()); }

    // Message handlers, called by the window.
    void OnEnUpdate();
    void OnKeyDown(UINT vk);
    void CollapseSelection();

    // For tests of the masking: the stored cells and the table.
    const std::vector<uint16_t> &Cells() const { return cells_; }
    const std::array<uint16_t, kMaskWords> &MaskTable() const { return maskTable_; }

    uint32_t secureMode = 0;
    uint32_t lastLength = 0;

private:
    std::array<uint16_t, kMaskWords> maskTable_{};
    std::vector<uint16_t> cells_;
    dlg::Edit *window_ = nullptr;
};

} // namespace ksp

#endif
