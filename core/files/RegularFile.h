// Reading a file somebody else named (a person in a file dialog, a caller of
// the token library), without letting the name hang or flood the reader:
// only a regular file is read (a FIFO or a device, named directly or through
// a link, is refused before any read), opening never blocks, and a file
// larger than the caller's limit is refused before its bytes are taken in.
// Plain std::string paths (UTF-8), so that code without wx shares the rule.
#ifndef TOVRIK_FILES_REGULARFILE_H
#define TOVRIK_FILES_REGULARFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrik::files {

enum class RegularFileStatus {
    Ok,
    CannotOpen,  // missing, unreadable, or not a regular file
    TooLarge,    // more bytes than the limit
};

// Whether the file at path could be read whole within limit bytes.
RegularFileStatus CheckRegularFile(const std::string& path, std::size_t limit);

// Reads the whole file into content; content is empty unless the result is Ok.
RegularFileStatus ReadRegularFile(const std::string& path, std::size_t limit,
                                  std::vector<std::uint8_t>& content);

}  // namespace tovrik::files

#endif
