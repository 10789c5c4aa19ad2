// The path of the file that holds the library's code: the shared library
// itself, or the program when the core is linked into it statically. The
// resource archive is looked for beside it and at its end.
#pragma once

#include <string>

namespace Common {

// Asks the dynamic loader which file holds this code and keeps the answer
// (the empty path when the loader cannot tell). Called once, while the
// library loads; allocates nothing.
void RecordModulePath() noexcept;

// The recorded path made absolute and clean: joined to the working directory
// when relative, with empty and "." components dropped and ".." applied
// (never above "/"). A path without any '/' names no place, and the running
// program's own path (/proc/self/exe) is taken instead. Empty when nothing
// can be found.
std::string GetModulePath();

// The same with each byte widened to one UTF-16 unit, bytes 0x80..0xFF as
// the raw-byte escapes U+F880..U+F8FF, so that the local file layer opens
// exactly this file.
std::u16string GetModulePathUtf16();

// GetModulePath's rule for a path the loader reported.
std::string ResolveModulePath(const char* reported);

}  // namespace Common
