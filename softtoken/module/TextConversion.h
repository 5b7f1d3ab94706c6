// The byte texts callers hand to the vendor calls.
#pragma once

#include <string>

namespace softtoken {

bool isValidUtf8(const std::string& bytes);
// Each byte is the character of the same code (U+0000..U+00FF).
std::string latin1ToUtf8(const std::string& bytes);
// A certificate file path as the utility passes it: NUL-terminated within
// `capacity` bytes, every backslash doubled. Paths arrive in the file-name
// encoding (UTF-8); bytes that are not UTF-8 are read as one byte per
// character so that a Latin-1 path still names its file. False when no NUL
// lies within the buffer.
bool decodeCertificatePath(const unsigned char* buffer, std::size_t capacity, std::string& path);

} // namespace softtoken
