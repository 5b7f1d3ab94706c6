// Makes the random PINs the token initialization dialog offers.
//
// Each character first picks one of the enabled character sets (digits,
// uppercase letters, lowercase letters, symbols) with equal chance, then a
// character of that set with equal chance, so a digit is as likely as a
// letter whatever the sizes of the sets. Letters that are easily confused
// (I, L, O, V, W in both cases) never appear.
//
// Every random choice comes from a uniform index source; the default draws
// from the operating system's secure generator through OpenSSL.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <wx/string.h>

class PINRandomizer {
public:
    // Answers an index uniformly distributed in 0 .. bound-1 (bound > 0).
    using IndexSource = std::function<uint32_t(uint32_t bound)>;

    struct CharacterSets {
        bool useNumbers = true;
        bool useUppercaseLetters = true;
        bool useLowercaseLetters = true;
        bool useSymbols = true;
    };

    // Reads the PIN type's four randomization flags once, from the settings
    // store: userType 0 is the SO PIN, any other value the User PIN. Later
    // changes of the settings do not reach this randomizer. (A template so
    // that this library does not depend on the settings library, which in
    // turn uses the strength checker here.)
    template <class Settings>
    PINRandomizer(Settings* settings, int userType, IndexSource random = SecureIndex)
        : PINRandomizer(userType == 0 ? CharacterSets{settings->GetIsRandomSOPINUseNumbers(),
                                                      settings->GetIsRandomSOPINUseUppercaseLetters(),
                                                      settings->GetIsRandomSOPINUseLowercaseLetters(),
                                                      settings->GetIsRandomSOPINUseSymbols()}
                                      : CharacterSets{settings->GetIsRandomUserPINUseNumbers(),
                                                      settings->GetIsRandomUserPINUseUppercaseLetters(),
                                                      settings->GetIsRandomUserPINUseLowercaseLetters(),
                                                      settings->GetIsRandomUserPINUseSymbols()},
                        userType, std::move(random))
    {
    }

    PINRandomizer(const CharacterSets& sets, int userType, IndexSource random = SecureIndex);
    virtual ~PINRandomizer();

    // A new PIN of `length` characters; the empty text for 0 or less. When
    // no set is enabled (a state the settings dialog never stores) all four
    // take part, as in the defaults.
    wxString Generate(int length);

    // Uniform in 0 .. bound-1 from OpenSSL's RAND_bytes, without modulo bias.
    // Throws std::runtime_error when the generator fails.
    static uint32_t SecureIndex(uint32_t bound);

private:
    using Set = std::vector<wchar_t>;

    // Forward Fisher-Yates over any list.
    template <class T>
    void Shuffle(std::vector<T>& list);

    Set lowercaseLetters;
    Set uppercaseLetters;
    Set symbols;
    Set digits;
    int userType;
    bool useNumbers;
    bool useUppercaseLetters;
    bool useLowercaseLetters;
    bool useSymbols;
    IndexSource random;
};
