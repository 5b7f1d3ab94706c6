// Reading a file the person chose, without letting the choice hang or flood
// the utility: only a regular file is read (a FIFO or a device named in the
// file dialog, directly or through a link, is refused before any read),
// opening never blocks, and a file larger than the caller's limit is refused
// before its bytes are taken in.
#ifndef TOVRIK_MANAGERS_REGULARFILE_H
#define TOVRIK_MANAGERS_REGULARFILE_H

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

enum class RegularFileStatus {
    Ok,
    CannotOpen,  // missing, unreadable, or not a regular file
    TooLarge,    // more bytes than the limit
};

// Whether the file at path could be read whole within limit bytes.
RegularFileStatus CheckRegularFile(const wxString& path, std::size_t limit);

// Reads the whole file into content; content is empty unless the result is Ok.
RegularFileStatus ReadRegularFile(const wxString& path, std::size_t limit,
                                  std::vector<std::uint8_t>& content);

#endif
