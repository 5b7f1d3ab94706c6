// The typing limit of a text field whose text the token stores in UTF-8 (a
// label): like the toolkit's maximum length, but counted in the bytes the
// token stores rather than in characters, so a 32-byte label field takes 32
// plain letters and only 16 accented ones.
//
// A change that would pass the limit keeps as much of what was typed or
// pasted as fits, in whole characters, and nothing beyond; what the field
// held before stays as it was. A text the program puts in is not cut.
#ifndef TOVRIK_WINDOWHELPERS_FIELDBYTELIMIT_H
#define TOVRIK_WINDOWHELPERS_FIELDBYTELIMIT_H

#include <wx/textctrl.h>

#include <cstddef>
#include <memory>

class FieldByteLimit {
public:
    // Watches field from now on. The watch lives with the field, so this
    // object may go first.
    void Attach(wxTextCtrl* field, std::size_t maxBytes);
    void SetLimit(std::size_t maxBytes);
    std::size_t Limit() const;

private:
    struct Watch;
    std::shared_ptr<Watch> watch;
};

#endif
