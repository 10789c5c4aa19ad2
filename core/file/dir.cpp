/*
 * Default i_dir behaviour for drive size, volume label and symbolic-link resolution, plus
 * CreateDirRecursive, which creates a directory and any missing ancestors, and GetFileFlags, which
 * reads inode flags through an IOCTL. Failures travel through each object's pending error, which
 * the helpers take and return as a Common::Error.
 */
#include "core/include/file/dir.h"

#include <memory>
#include <vector>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/file/dir");

using Common::Error;
using Common::FileError::kNotSupported;
using Common::MakeError;

void i_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  // Outputs are zeroed before the error is set, so callers never read stale values.
  total = free = available = 0;
  SetError(MakeError(kNotSupported, QEL_LOCATION));
}

void i_dir::GetVolumeLabel(char16_t* buffer, int size) {
  // The terminator is written only when the buffer has room; size 0 leaves it untouched.
  if (size != 0) buffer[0] = u'\0';
  SetError(MakeError(kNotSupported, QEL_LOCATION));
}

resolved_entry i_dir::ResolveSymLinks(file_identifier* id) {
  // Resolves nothing: returns this directory reopened together with a clone of `id`.
  i_dir* self = OpenDir(u".");
  // A failed open returns whatever OpenDir gave with the error pending; a null id gives no
  // identifier.
  if (HasError() || !id) return {self, nullptr};
  if (file_identifier* clone = id->Clone()) return {self, clone};
  // On a failed clone the opened directory is freed and both results are null.
  delete self;
  SetError(MakeError(Common::FileError::kOutOfMemory, QEL_LOCATION));
  return {nullptr, nullptr};
}

namespace {

// An entry that already exists counts as made: another creator may have won
// the race.
bool CountsAsMade(const Error& error) {
  // Walks the inner errors, so an exists error wrapped by another still counts.
  for (Error e = error; e.Failed(); e = e.InnerError()) {
    if (e.Code() == Common::FileError::kExists.code) return true;
  }
  return error.Succeeded();
}

Error CreateItself(rio_dir& directory, const file_attributes* attributes) {
  directory.CreateDir(u".", attributes);
  return directory.TakeError();
}

}  // namespace

Common::Error CreateDirRecursive(rio_dir& directory, const file_attributes* attributes) {
  // A self iterator means the directory already exists.
  if (i_dir::iterator* self = directory.GetSelfIterator()) {
    delete self;
    return Common::kNoError;
  }
  // The parent is opened first so the ancestor walk below can start from it.
  std::unique_ptr<rio_dir> parent(directory.OpenDir(u".."));
  Error error = CreateItself(directory, attributes);
  if (CountsAsMade(error)) return Common::kNoError;

  // The ancestors that are missing, nearest first; the walk stops at the
  // first one that exists or at the top, whose ".." is itself.
  std::vector<std::unique_ptr<rio_dir>> missing;
  rio_dir* highest = &directory;
  bool ancestorMade = false;
  while (parent) {
    // The walk goes on only while ComparePath reports 1 for the parent against the last directory
    // tried.
    if (parent->ComparePath(highest) != 1) break;
    error = CreateItself(*parent, attributes);
    if (CountsAsMade(error)) {
      ancestorMade = true;
      break;
    }
    missing.push_back(std::move(parent));
    highest = missing.back().get();
    parent.reset(highest->OpenDir(u".."));
  }
  if (ancestorMade) {
    // Creates the missing ancestors from the highest down, then the directory: for a/b/c with only
    // a present, c fails, b fails, a exists, then b and c are created.
    for (auto it = missing.rbegin(); it != missing.rend() && CountsAsMade(error); ++it) {
      error = CreateItself(**it, attributes);
    }
    if (CountsAsMade(error)) error = CreateItself(directory, attributes);
  }
  // When no ancestor could be made, the last failure is returned.
  return CountsAsMade(error) ? Common::kNoError : error;
}

Common::Error GetFileFlags(i_dir& directory, const char16_t* name, uint32_t& flags) {
  // Zero on every failure path.
  flags = 0;
  std::unique_ptr<i_file> file(directory.OpenI(name, true));
  if (!file) return directory.TakeError();
  get_inode_flags_request request;
  file->IOCTL(request.header);
  // Flags are copied only when the IOCTL succeeded.
  if (!file->HasError()) flags = request.flags;
  return file->TakeError();
}
