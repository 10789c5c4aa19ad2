#include "core/network/storage/common/rest/blob_properties.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/blob_properties");

namespace Network::Storage {
namespace {
[[noreturn]] void NotYet(Common::ErrorLocation location) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, location));
}
}  // namespace

BlobProperties::BlobProperties(Network::Http::HeaderMap headers, std::string metadataPrefix)
    : headers_(std::move(headers)), metadataPrefix_(std::move(metadataPrefix)) {}
uint64_t BlobProperties::GetContentLength() const { NotYet(QEL_LOCATION); }
std::string BlobProperties::GetETag() const { NotYet(QEL_LOCATION); }
uint64_t BlobProperties::ParseLastModified() const { NotYet(QEL_LOCATION); }
std::string BlobProperties::GetMetadataString(std::string_view) const { NotYet(QEL_LOCATION); }
bool BlobProperties::GetMetadataInteger(std::string_view, uint64_t&) const { NotYet(QEL_LOCATION); }
uint64_t BlobProperties::GetFileSize(std::string_view) const { NotYet(QEL_LOCATION); }
std::string BlobProperties::GetChunks() const { NotYet(QEL_LOCATION); }
std::string BlobProperties::GetChunksToDelete() const { NotYet(QEL_LOCATION); }
uint32_t BlobProperties::GetChunkSize() const { NotYet(QEL_LOCATION); }
bool BlobProperties::IsToDelete() const { NotYet(QEL_LOCATION); }
std::string BlobProperties::GetHeaderOrEmpty(std::string_view) const { NotYet(QEL_LOCATION); }
bool BlobProperties::GetHeader(std::string_view, std::string&) const { NotYet(QEL_LOCATION); }
bool BlobProperties::GetHeaderInteger(std::string_view, uint64_t&) const { NotYet(QEL_LOCATION); }
BlobProperties RequestProperties(const ConnectionContext&, const std::string&) { NotYet(QEL_LOCATION); }

}  // namespace Network::Storage
