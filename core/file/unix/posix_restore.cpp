// "RSTR" of posix_dir: the platform's chunk processor, which adds the
// extended attributes, and a target that makes regular files without
// following symbolic links.
#include <fcntl.h>

#include <memory>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/text_conversion.h"
#include "core/file/restore.h"
#include "core/file/unix/posix_backup.h"
#include "core/file/unix/posix_file.h"
#include "core/file/unix/posix_xattr.h"
#include "core/file/xattr_record.h"

QEL_ERROR_SOURCE_UNIT("core/file/unix/posix_restore");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;

namespace {

// One entry name of the directory and nothing else: the restore creates,
// changes and on failure removes exactly that entry.
bool IsPlainName(const char16_t* name) {
  if (!name) return false;
  std::u16string_view text(name);
  return !text.empty() && text != u"." && text != u".." && text.find(u'/') == text.npos;
}

class PosixRestoreTarget : public RestoreHelpers::RestoreTarget {
 public:
  PosixRestoreTarget(posix_dir& directory, std::u16string name)
      : RestoreTarget(directory, std::move(name)), directory_(directory) {}

 protected:
  // The data must land in a file of this name, never in a link's target;
  // and an existing FIFO must fail the open instead of waiting for a reader.
  ro_file* CreateFile() override {
    std::string name = Common::ToSystemCodePage(Name());
    if (name.empty()) {
      directory_.SetError(MakeError(FileError::kCreate, QEL_LOCATION));
      return nullptr;
    }
    std::string path = posix_dir::ApplyName(directory_.Path(), name);
    return directory_.Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK,
                           false, 0644);
  }

 private:
  posix_dir& directory_;
};

class PosixRestoreChunkProcessor : public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  PosixRestoreChunkProcessor(posix_dir& directory, std::u16string name, std::u16string fullPath)
      : CommonRestoreChunkProcessor(std::make_unique<PosixRestoreTarget>(directory, name)),
        directoryPath_(std::move(fullPath)),
        name_(std::move(name)) {}
  ~PosixRestoreChunkProcessor() override = default;

  Error ProcessChunk(uint8_t type, i_file& chunk, const RstrRequest& request) override {
    if (directoryPath_.empty()) return MakeError(FileError::kRead, QEL_LOCATION);
    Error error = CommonRestoreChunkProcessor::ProcessChunk(type, chunk, request);
    if (error.Failed() || type != kChunkXattrs) return error;
    return RestoreXattrs(chunk);
  }

 private:
  Error RestoreXattrs(i_file& chunk) {
    const std::string path = Common::ToSystemCodePage((directoryPath_ + name_).c_str());
    XattrRecord record;
    for (;;) {
      bool found = false;
      Error error = ReadXattrRecord(chunk, record, found);
      if (error.Failed() || !found) return error;
      error = SetXattr(path, record.name.c_str(), record.value.data(), record.value.size());
      // A label the system has no place for is no loss to the entry.
      if (error.Code() == FileError::kNotSupported.code && record.name == "security.selinux") {
        continue;
      }
      if (error.Failed()) return error;
    }
  }

  std::u16string directoryPath_;
  std::u16string name_;
};

}  // namespace

Error PosixRestoreEntry(posix_dir& directory, const char16_t* name, const RstrRequest& request) {
  if (!IsPlainName(name)) {
    return Common::MakeParameterError(
        FileError::kInvalidUsage.code, Common::GetMessageText(FileError::kInvalidUsage.message),
        QEL_LOCATION, {Common::ErrorParameter::Wide("name", name ? name : u"")});
  }
  const char16_t* fullPath = directory.GetFullPath();
  PosixRestoreChunkProcessor processor(directory, name, fullPath ? fullPath : u"");
  return processor.DoRestore(request);
}
