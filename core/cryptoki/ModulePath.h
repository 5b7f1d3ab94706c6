// Where the utility finds its PKCS#11 library.
#ifndef TOVRIK_MODULE_PATH_H
#define TOVRIK_MODULE_PATH_H

#include <string>

// The library's file name in the program folder.
inline constexpr const char* kPkcs11ModuleName = "vexopkcs11.so";

// TOVRIK_PKCS11_MODULE when set (tests, another token), otherwise
// vexopkcs11.so in the folder of the running program. A bare file name would
// make the dynamic loader search the system paths instead, so when the
// program folder is unknown the result is empty and nothing is loaded.
std::string DefaultModulePath();

// The folder that holds the running program, without a trailing slash;
// empty when it cannot be determined.
std::string ProgramFolder();

#endif
