/*
 * Keeps typed characters in masked cells while the edit window shows only asterisks. The window
 * subclass forwards its events to CSecureEditEx, whose update handler compares the text length
 * with lastLength and uses the caret to find what was inserted or removed. Edits unmask the cells,
 * rebuild them and mask them again, since a cell's mask word depends on its index. GetSecureText
 * unmasks into a separate string that the caller must hand to FreeSecureText.
 */
#include "SecureEdit.h"

#include <cstdlib>
#include <cstring>

#include "DebugSink.h"
#include "LastError.h"
#include "MemProtect.h"
#include "Random.h"

namespace ksp {

namespace {

void DebugError(const char *what) {
    char text[96];
    // The error code is fetched before OutputDebugStringA runs, so that call cannot change the
    // value reported.
    std::snprintf(text, sizeof text, "%s 0x%08X", what, static_cast<uint32_t>(GetLastError()));
    OutputDebugStringA(text);
}

// The field's window: the edit's standard processing of each message, then
// the secure control's own work, as the control's message map orders it.
class SecureEditWindow : public dlg::Edit {
public:
    SecureEditWindow(dlg::Dialog &owner, const dlg::ControlTemplate &t, CSecureEditEx &secure)
        : dlg::Edit(owner, t), secure_(secure) {
        // Every text change the edit reports reaches the cells through this hook. The window holds
        // only a reference to the secure control, which must therefore outlive it.
        onUpdate = [this](dlg::Edit &) { secure_.OnEnUpdate(); };
    }
    // The secure control runs the default key handling itself, because Shift+Home and Shift+End
    // must empty the field before the caret moves.
    void OnKeyDown(UINT vk) override { secure_.OnKeyDown(vk); }
    void OnChar(char16_t ch) override {
        DefaultChar(ch);
        secure_.CollapseSelection();
    }
    void OnKeyUp(UINT) override { secure_.CollapseSelection(); }
    void OnMouseSelect(int from, int to) override {
        DefaultMouseSelect(from, to);
        secure_.CollapseSelection();
    }
    void OnDoubleClick(int pos) override {
        DefaultDoubleClick(pos);
        secure_.CollapseSelection();
    }
    void OnPaste(const std::u16string &clipboard) override {
        ReplaceSel(clipboard);
        secure_.CollapseSelection();
    }

private:
    CSecureEditEx &secure_;
};

} // namespace

CSecureEditEx::CSecureEditEx() {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        DebugError("Failed to acquire cryptographic context");
        return;
    }
    secureMode = 1;
    lastLength = 0;
    // Each word is drawn separately; one failed draw clears secureMode, so Valid() reports false
    // and the table must not be relied on.
    for (uint16_t &word : maskTable_) {
        if (!CryptGenRandom(provider, sizeof word, reinterpret_cast<BYTE *>(&word))) {
            DebugError("Failed to generate random number");
            secureMode = 0;
            break;
        }
    }
    if (!CryptReleaseContext(provider, 0)) {
        DebugError("Failed to release cryptographic context");
        secureMode = 0;
    }
}

CSecureEditEx::~CSecureEditEx() {
    ClearSecureText();
    SecureZeroMemory(maskTable_.data(), sizeof maskTable_);
}

std::unique_ptr<dlg::Control> CSecureEditEx::MakeWindow(dlg::Dialog &owner, const dlg::ControlTemplate &t) {
    auto window = std::make_unique<SecureEditWindow>(owner, t, *this);
    // A non-owning pointer: the returned unique_ptr owns the window, and the handlers do nothing
    // until this is set.
    window_ = window.get();
    return window;
}

void CSecureEditEx::ToggleMask() {
    // XOR is its own inverse, so one call unmasks and the next masks again. Callers must pair the
    // calls, or the cells stay in plain form.
    for (std::size_t i = 0; i < cells_.size(); ++i)
        cells_[i] ^= maskTable_[i % kMaskWords];
}

char16_t *CSecureEditEx::GetSecureText() const {
    // The extra zeroed element is the terminator, so an empty field gives an empty string; nullptr
    // means the allocation failed.
    auto *text = static_cast<char16_t *>(std::calloc(cells_.size() + 1, sizeof(char16_t)));
    if (text == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < cells_.size(); ++i)
        text[i] = static_cast<char16_t>(cells_[i] ^ maskTable_[i % kMaskWords]);
    return text;
}

void CSecureEditEx::FreeSecureText(char16_t *text) {
    if (text == nullptr)
        return;
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    // The wipe must precede free and covers the characters up to the first zero.
    SecureZeroMemory(text, n * sizeof(char16_t));
    std::free(text);
}

void CSecureEditEx::ClearSecureText() {
    if (!cells_.empty())
        SecureZeroMemory(cells_.data(), cells_.size() * sizeof(uint16_t));
    cells_.clear();
    cells_.shrink_to_fit();
    lastLength = 0;
}

// The cells are kept in one vector that is rebuilt on every change, so no
// old copy of the (masked) characters is left behind in a freed block.
void CSecureEditEx::InsertChars(uint32_t position, const char16_t *chars, uint32_t count) {
    if (chars == nullptr || count == 0 || position > cells_.size())
        return;
    // Cells that move need a different mask word: inserting at 0 shifts cell 0 to index 1, which
    // is masked with word 1. So everything is unmasked before the move.
    ToggleMask();
    std::vector<uint16_t> next;
    // Reserving the full size keeps the inserts from reallocating, which would leave unmasked
    // characters in a freed block.
    next.reserve(cells_.size() + count);
    next.insert(next.end(), cells_.begin(), cells_.begin() + position);
    next.insert(next.end(), chars, chars + count);
    next.insert(next.end(), cells_.begin() + position, cells_.end());
    // Wipes the unmasked old cells before they are freed. It also zeroes lastLength, which
    // OnEnUpdate sets again afterwards.
    ClearSecureText();
    cells_ = std::move(next);
    ToggleMask();
}

void CSecureEditEx::RemoveChars(uint32_t position, uint32_t count) {
    // The sum is taken in size_t so that a large count cannot wrap past the check on platforms
    // where size_t is 64 bits.
    if (static_cast<std::size_t>(position) + count > cells_.size())
        return;
    ToggleMask();
    std::vector<uint16_t> next;
    next.reserve(cells_.size() - count);
    next.insert(next.end(), cells_.begin(), cells_.begin() + position);
    next.insert(next.end(), cells_.begin() + position + count, cells_.end());
    ClearSecureText();
    cells_ = std::move(next);
    ToggleMask();
}

void CSecureEditEx::OnEnUpdate() {
    if (window_ == nullptr)
        return;
    std::u16string text = window_->GetWindowText();
    const uint32_t n = static_cast<uint32_t>(text.size());
    if (n == lastLength) {
        SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
        return;
    }
    // Signed and wider than the lengths, so a removal comes out negative.
    const int64_t d = static_cast<int64_t>(n) - lastLength;
    int start = 0, end = 0;
    window_->GetSel(start, end);
    const uint32_t c = static_cast<uint32_t>(start);
    if (d < 0) {
        RemoveChars(c, static_cast<uint32_t>(-d));
    } else if (c >= d) {
        // The new characters end at the caret. Typing x after the first of three asterisks gives
        // "*x**" with n = 4, d = 1 and c = 2, so x is taken from index 1 and inserted as cell 1.
        InsertChars(c - static_cast<uint32_t>(d), text.data() + (c - d), static_cast<uint32_t>(d));
    }
    // Set before the window text is replaced, so that an update raised by that replacement sees
    // equal lengths and returns early.
    lastLength = CellCount();
    SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
    window_->SetWindowText(std::u16string(n, u'*'));
    window_->SetSel(static_cast<int>(c), static_cast<int>(c));
}

void CSecureEditEx::OnKeyDown(UINT vk) {
    if (window_ == nullptr)
        return;
    const bool shift = (dlg::GetKeyState(dlg::VK_SHIFT) & 0x8000) != 0 ||
                       (dlg::GetKeyState(dlg::VK_LSHIFT) & 0x8000) != 0 ||
                       (dlg::GetKeyState(dlg::VK_RSHIFT) & 0x8000) != 0;
    if ((vk == dlg::VK_HOME || vk == dlg::VK_END) && shift) {
        // Shift with Home or End would select text, so the field is emptied instead. The cells go
        // first, which leaves lastLength at 0 to match the empty window text.
        ClearSecureText();
        window_->SetWindowText(u"");
        window_->SetSel(0, 0);
    }
    window_->DefaultKeyDown(vk);
    CollapseSelection();
}

void CSecureEditEx::CollapseSelection() {
    if (window_ == nullptr)
        return;
    int start = 0, end = 0;
    window_->GetSel(start, end);
    if (start != end)
        window_->SetSel(start, start);
}

} // namespace ksp
