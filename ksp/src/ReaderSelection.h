/*
 * ReaderSelection.h - choosing the reader when the token cannot be found
 * without asking: the provider cache (the reader of the provider opened by
 * the directly preceding call) and the reader dialog.
 */
#ifndef KSP_READER_SELECTION_H
#define KSP_READER_SELECTION_H

#include <mutex>
#include <string>

#include "DialogModel.h"
#include "KspRecords.h"
#include "cng.h"

namespace ksp {

// One per process. Only the cached provider's reader name is ever read, and
// only under the lock while the mark is set.
class ProviderCache {
public:
    void Invalidate();
    // Copies the cached reader name when the mark is set.
    bool TakeReaderName(std::u16string &name);
    void Store(KspProvider *provider);

    // For tests of the cache rules.
    bool Valid();

    // In the child of a fork: empty, as the provider it named belongs to
    // the parent.
    void ForgetParent();

private:
    std::mutex lock_;
    uint32_t valid_ = 0;
    KspProvider *provider_ = nullptr;
};

// Puts the provider into the cache unless dwUseProviderCache forbids it.
void ReadProviderCacheSetting(ProviderCache &cache, KspProvider *provider);

inline constexpr std::size_t kReaderNameBufferChars = 1024;

// Runs the reader dialog. Answers 0 with the chosen name in readerName
// (a buffer of 1024 characters), else SCARD_W_CANCELLED_BY_USER.
LONG SelectReader(char16_t *readerName);

// Resource ids of the reader dialog.
inline constexpr int kSelectCardDialog = 105;
inline constexpr int kReaderCombo = 1005;
inline constexpr int kProviderIcon = 103;

void RegisterSelectCardTemplate();

class CSelectCard : public dlg::Dialog {
public:
    CSelectCard();
    ~CSelectCard() override;
    const std::u16string &ChosenReader() const { return pszReader_; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id, int code) override;

private:
    bool FillReaders();
    SCARDCONTEXT context_ = 0;
    bool haveContext_ = false;
    std::u16string pszReader_;
};

} // namespace ksp

#endif
