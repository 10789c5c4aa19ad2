/*
 * Lists, reads and sets extended attributes through the l-variants of the system calls, so a
 * symbolic link's own attributes are used and never its target's. Failures come back as file
 * errors mapped from errno with the path.
 */
#include "core/file/unix/posix_xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "core/common/error_codes.h"
#include "core/file/unix/posix_error_map.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/posix_xattr");

namespace FileError = Common::FileError;

bool GetXAttrNameList(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  // A null buffer of size 0 only asks for the list's length; below zero is a failure, and zero
  // means no attributes, an empty list and true.
  ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return size == 0;
  std::vector<char> list(static_cast<size_t>(size));
  ssize_t again = llistxattr(path.c_str(), list.data(), list.size());
  if (again != size) return false;
  for (size_t start = 0; start < list.size();) {
    const char* name = list.data() + start;
    // The list is NUL-separated, e.g. "a\0bc\0" of 5 bytes gives "a", then "bc", with start ending
    // at 5.
    size_t length = strnlen(name, list.size() - start);
    if (length > 0) names.emplace_back(name, length);
    start += length + 1;
  }
  return true;
}

Common::Error GetXattr(const std::string& path, const char* name, void* buffer, size_t size,
                       size_t& length) {
  length = 0;
  // A null buffer passes size 0, which asks for the value's length only.
  ssize_t result = lgetxattr(path.c_str(), name, buffer, buffer ? size : 0);
  if (result < 0) {
    int error = errno;
    return MapErrno(error, FileError::kRead, path.c_str(), nullptr, QEL_LOCATION);
  }
  // With an empty buffer the call answers the current length instead of
  // copying: a value that grew since is as much a change as ERANGE.
  if (buffer && static_cast<size_t>(result) > size) {
    return MapErrno(ERANGE, FileError::kRead, path.c_str(), nullptr, QEL_LOCATION);
  }
  length = static_cast<size_t>(result);
  return Common::kNoError;
}

Common::Error SetXattr(const std::string& path, const char* name, const void* value, size_t size) {
  if (lsetxattr(path.c_str(), name, value, size, 0) == 0) return Common::kNoError;
  int error = errno;
  return MapErrno(error, FileError::kWrite, path.c_str(), nullptr, QEL_LOCATION);
}
