#include "core/network/storage/common/rest/file_properties.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file_properties");

namespace Network::Storage {
namespace {
[[noreturn]] void NotYet(Common::ErrorLocation location) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, location));
}
}  // namespace

std::shared_ptr<FileProperties> FileProperties::FromBlobProperties(const BlobProperties&) { NotYet(QEL_LOCATION); }
void FileProperties::WriteMetadata(Request&) const { NotYet(QEL_LOCATION); }
std::shared_ptr<FileProperties> NewFileProperties(uint32_t) { NotYet(QEL_LOCATION); }

}  // namespace Network::Storage
