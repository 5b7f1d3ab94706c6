// Texts reach the library in zeroed fixed buffers: PINs and passwords one
// byte per character with the character count beside them, labels in UTF-8
// with their byte count; texts that would not arrive whole are refused before
// the library is called.
#include "RecordingFixture.h"

#include <functional>
#include <string>

namespace {

using TextArguments = RecordingWrapper;

// Copies the whole buffer, zeros included, so that a comparison covers the padding and not only
// the text in front of it.
std::vector<unsigned char> Bytes(const unsigned char* buffer, std::size_t size)
{
    return {buffer, buffer + size};
}

// Builds the expected buffer: Padded("1234", 6) is the four digits followed by two zero bytes. The
// head must not be longer than size, because resize would cut it.
std::vector<unsigned char> Padded(const std::string& head, std::size_t size)
{
    std::vector<unsigned char> bytes(head.begin(), head.end());
    bytes.resize(size, 0);
    return bytes;
}

// Decodes explicitly as UTF-8. Building a wxString straight from a char pointer uses the
// conversion of the current locale, which would make the accented cases depend on the machine.
wxString Utf8(const char* text)
{
    return wxString::FromUTF8(text);
}

// Repeats a piece of several bytes, such as one UTF-8 character, which the repeating constructor
// of std::string cannot do because it takes a single char.
std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One text argument and the form in which the library must receive it. Methods that take two texts
// get one case for each, told apart by the buffer index.
struct BufferCase {
    const char* what;
    std::function<CK_RV(TovrikCryptoki&)> call;
    int buffer;          // which recorded buffer holds the text
    std::size_t size;    // the buffer size the library is promised
    std::string bytes;   // expected content before the zero padding
    int lengthArgument;  // index of the length argument; -1: none is passed
    CK_ULONG length;
};

// Runs each text through its wrapper method and compares the complete buffer, so stray bytes after
// the text fail as surely as wrong characters.
TEST_F(TextArguments, ArriveAsZeroPaddedBytesWithTheirCharacterCount)
{
    // The two encodings give different counts. An e acute, C3 A9 in UTF-8, reaches a PIN buffer as
    // the single byte E9 with length 1, while the label "Cart\xC3\xA3o" has six characters but is
    // passed with length 7. The 32-digit PIN is the longest accepted one; 33 digits are refused in
    // the test further down.
    const BufferCase cases[] = {
        {"eight-character PIN", [](auto& c) { return c.LogIn(CKU_USER, 1, "12345678"); }, 0,
         TVL_PIN_BUFFER_SIZE, "12345678", 3, 8},
        {"e acute as one byte", [](auto& c) { return c.LogIn(CKU_SO, 1, Utf8("\xC3\xA9")); },
         0, TVL_PIN_BUFFER_SIZE, "\xE9", 3, 1},
        {"current PIN", [](auto& c) { return c.SetPIN(1, "1234", "98765"); }, 0,
         TVL_PIN_BUFFER_SIZE, "1234", 2, 4},
        {"new PIN", [](auto& c) { return c.SetPIN(1, "1234", "98765"); }, 1,
         TVL_PIN_BUFFER_SIZE, "98765", 4, 5},
        {"SO PIN", [](auto& c) { return c.UnblockUserPIN(1, "so-pin", "1234"); }, 0,
         TVL_PIN_BUFFER_SIZE, "so-pin", 2, 6},
        {"new User PIN", [](auto& c) { return c.UnblockUserPIN(1, "so-pin", "1234"); }, 1,
         TVL_PIN_BUFFER_SIZE, "1234", 4, 4},
        {"full-length PIN", [](auto& c) { return c.LogIn(CKU_USER, 1, std::string(32, '7')); },
         0, TVL_PIN_BUFFER_SIZE, std::string(32, '7'), 3, 32},
        {"label in UTF-8, counted in bytes",
         [](auto& c) { return c.ChangeTokenName(1, Utf8("Cart\xC3\xA3o")); }, 0,
         TVL_LABEL_BUFFER_SIZE, "Cart\xC3\xA3o", 2, 7},
        {"label beyond Latin-1",
         [](auto& c) { return c.ChangeTokenName(1, Utf8("\xE6\x97\xA5\xE6\x9C\xAC")); }, 0,
         TVL_LABEL_BUFFER_SIZE, "\xE6\x97\xA5\xE6\x9C\xAC", 2, 6},
        {"initialization label in UTF-8",
         [](auto& c) {
             // This overload takes the texts themselves and fills the parameter structure on its
             // own. The label is 14 characters and 16 bytes long, so it fits into the 32 bytes
             // uncut.
             return c.InitializeToken(1, 2, Utf8("Cart\xC3\xA3o do Jo\xC3\xA3o"), "1234", "5678", {});
         },
         0, TVL_LABEL_BUFFER_SIZE, "Cart\xC3\xA3o do Jo\xC3\xA3o", -1, 0},
        // The token keeps 32 bytes of it: "a" and 16 accents are 33, and the
        // last accent must go whole rather than in half.
        {"initialization label cut between characters",
         [](auto& c) {
             // Fifteen accents fit: 1 + 15 * 2 = 31 bytes, and the 32nd byte stays zero. Unlike
             // ChangeTokenName, which refuses a label that is too long, initialization shortens it
             // and succeeds.
             return c.InitializeToken(1, 2, "a" + wxString(16, wxUniChar(0xE3)), "1234", "5678",
                                      {});
         },
         0, TVL_LABEL_BUFFER_SIZE, "a" + Repeat("\xC3\xA3", 15), -1, 0},
        {"certificate path in UTF-8",
         [](auto& c) { return c.LoadCertificate(1, Utf8("/tmp/\xE2\x82\xAC.pfx"), "pw"); }, 0,
         TVL_PATH_BUFFER_SIZE, "/tmp/\xE2\x82\xAC.pfx", -1, 0},
        {"password in Latin-1",
         [](auto& c) { return c.LoadCertificate(1, "/tmp/c.pfx", Utf8("s\xC3\xA9nha")); }, 1,
         TVL_PASSWORD_BUFFER_SIZE, "s\xE9nha", 3, 5},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingModule_Reset();
        ASSERT_EQ(c.call(cryptoki), CKR_OK);
        const std::vector<RecordedCall> calls = Calls();
        // A refused text would leave no call, so the count is checked before calls[0] is read.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(Bytes(calls[0].buffers[c.buffer], c.size), Padded(c.bytes, c.size));
        // -1 is only a marker and must not be used as an index.
        if (c.lengthArgument >= 0) {
            EXPECT_EQ(calls[0].arguments[c.lengthArgument], c.length);
        }
    }
}

// Needs no expected value, because each case must end the same way: CKR_ARGUMENTS_BAD and no
// recorded call.
struct RefusalCase {
    const char* what;
    std::function<CK_RV(TovrikCryptoki&)> call;
};

// Covers the two reasons for refusal: a character above U+00FF, which has no one-byte form for a
// PIN or password, and a text too long for its buffer. Methods with two texts are tried with the
// bad one in either place, which shows that both are checked before the call.
TEST_F(TextArguments, TextsThatWouldNotArriveWholeAreRefusedWithoutACall)
{
    // The literal is split because a hex escape takes as many hex digits as follow; written
    // together, the 4 would become part of the last escape.
    const wxString euro = Utf8("12\xE2\x82\xAC" "4");
    // One byte less than the buffer, which leaves room for the terminating zero. Adding a single
    // "p" makes it the refused case below.
    const std::string longestPath(TVL_PATH_BUFFER_SIZE - 1, 'p');
    const RefusalCase cases[] = {
        {"PIN above U+00FF", [&](auto& c) { return c.LogIn(CKU_USER, 1, euro); }},
        {"PIN one too long", [](auto& c) { return c.LogIn(CKU_USER, 1, std::string(33, '1')); }},
        {"current PIN above U+00FF", [&](auto& c) { return c.SetPIN(1, euro, "1234"); }},
        {"new PIN too long", [](auto& c) { return c.SetPIN(1, "1234", std::string(40, '1')); }},
        {"SO PIN above U+00FF", [&](auto& c) { return c.UnblockUserPIN(1, euro, "1234"); }},
        {"new User PIN above U+00FF", [&](auto& c) { return c.UnblockUserPIN(1, "1234", euro); }},
        {"label without room for its terminator",
         [](auto& c) { return c.ChangeTokenName(1, std::string(TVL_LABEL_BUFFER_SIZE, 'L')); }},
        {"label whose bytes, not characters, overflow",
         [](auto& c) { return c.ChangeTokenName(1, wxString(64, wxUniChar(0xE3))); }},
        {"password above U+00FF",
         [](auto& c) { return c.LoadCertificate(1, "/tmp/c.pfx", Utf8("\xD0\xBF\xD0\xB0")); }},
        {"password too long",
         [](auto& c) { return c.LoadCertificate(1, "/tmp/c.pfx", std::string(101, 'p')); }},
        {"path without room for its terminator",
         [&](auto& c) { return c.LoadCertificate(1, longestPath + "p", "pw"); }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingModule_Reset();
        EXPECT_EQ(c.call(cryptoki), CKR_ARGUMENTS_BAD);
        // The returned code alone could also come from the library; the zero count proves that the
        // text was stopped in the wrapper.
        EXPECT_EQ(RecordingModule_CallCount(), 0u);
    }

    // The longest path that fits still goes through.
    RecordingModule_Reset();
    // The counterpart of the refused path: the same text without the extra "p" must pass, which
    // fixes the limit from both sides.
    EXPECT_EQ(cryptoki.LoadCertificate(1, longestPath, "pw"), CKR_OK);
    EXPECT_EQ(RecordingModule_CallCount(), 1u);
}

// Checks the overload that takes a ready structure. The library must see another structure than
// the caller's, with equal numbers and the same text pointers, so the copy is shallow and the
// caller's buffers have to stay alive during the call.
TEST_F(TextArguments, InitializeTokenHandsOverItsOwnCopyOfTheParameters)
{
    // A string literal shorter than its array leaves the remaining bytes zero, so these buffers
    // are already padded.
    unsigned char label[TVL_LABEL_BUFFER_SIZE] = "Tovrik";
    unsigned char userPin[TVL_PIN_BUFFER_SIZE] = "12345678";
    unsigned char soPin[TVL_PIN_BUFFER_SIZE] = "87654321";
    CK_TVL_INIT_TOKEN_PARAMS params{};
    // Apart from the two PIN lengths, which are both 8, the numbers set here differ from each
    // other, so a mixed-up field shows in the comparison below.
    params.pLabel = label;
    params.pUserPin = userPin;
    params.ulUserPinLen = 8;
    params.ulUserPinErrorLimit = 3;
    params.ulUserPinMaxLen = 16;
    params.ulUserPinMinLen = 4;
    params.pSoPin = soPin;
    params.ulSoPinLen = 8;
    params.ulSoPinErrorLimit = 5;
    params.ulSoPinMaxLen = 12;
    params.ulSoPinMinLen = 6;
    params.ulMaxRsaKeyPairs = 7;
    params.bClearCard = 1;

    ASSERT_EQ(cryptoki.InitializeToken(0, 3, params), CKR_OK);

    const std::vector<RecordedCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    const CK_TVL_INIT_TOKEN_PARAMS& received = calls[0].params;
    // A different address means that the library works on the wrapper's structure and not on the
    // caller's.
    EXPECT_NE(calls[0].arguments[2], reinterpret_cast<std::uintptr_t>(&params));
    EXPECT_EQ(calls[0].arguments[0], 0u);
    EXPECT_EQ(received.pLabel, label);
    EXPECT_EQ(received.pUserPin, userPin);
    EXPECT_EQ(received.pSoPin, soPin);
    // The order here must match the expected list below: first the user PIN's length, error limit,
    // maximum and minimum, then the same four for the SO PIN, then the key pair limit.
    const CK_ULONG numbers[] = {received.ulUserPinLen,      received.ulUserPinErrorLimit,
                                received.ulUserPinMaxLen,   received.ulUserPinMinLen,
                                received.ulSoPinLen,        received.ulSoPinErrorLimit,
                                received.ulSoPinMaxLen,     received.ulSoPinMinLen,
                                received.ulMaxRsaKeyPairs};
    EXPECT_EQ(std::vector<CK_ULONG>(std::begin(numbers), std::end(numbers)),
              (std::vector<CK_ULONG>{8, 3, 16, 4, 8, 5, 12, 6, 7}));
    EXPECT_EQ(received.bClearCard, 1);
    // sizeof gives the full buffer size because label and soPin are arrays here, not pointers.
    EXPECT_EQ(Bytes(calls[0].buffers[0], sizeof label), Bytes(label, sizeof label));
    EXPECT_EQ(Bytes(calls[0].buffers[2], sizeof soPin), Bytes(soPin, sizeof soPin));
}

}  // namespace
