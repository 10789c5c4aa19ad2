// The extended attributes of a local entry, read and written on the entry
// itself: a symbolic link's own attributes, never its target's.
//
// Free functions over paths in the system code page; thread-safe as the
// system calls are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/common/error.h"

// The attribute names of `path` in the order the system lists them; false
// when they cannot be listed, or when the list changed between its two reads.
bool GetXAttrNameList(const std::string& path, std::vector<std::string>& names);

// The value of one attribute into `buffer` (`size` bytes), `length` its
// length; with no buffer only the length. A failure is the errno mapping with
// the default 0x40001 and the path.
Common::Error GetXattr(const std::string& path, const char* name, void* buffer, size_t size,
                       size_t& length);

// Sets one attribute, creating or replacing it. A failure is the errno
// mapping with the default 0x40003 and the path.
Common::Error SetXattr(const std::string& path, const char* name, const void* value, size_t size);
