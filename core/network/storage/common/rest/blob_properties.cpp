#include "core/network/storage/common/rest/blob_properties.h"

#include <cstdint>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/rest_errors.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/rest_time.h"
#include "core/network/storage/common/traits.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/blob_properties");

namespace Network::Storage {

BlobProperties::BlobProperties(Network::Http::HeaderMap headers, std::string metadataPrefix)
    : headers_(std::move(headers)), metadataPrefix_(std::move(metadataPrefix)) {}

bool BlobProperties::GetHeader(std::string_view name, std::string& value) const {
  auto found = headers_.find(std::string(name));
  if (found == headers_.end()) return false;
  value = found->second;
  return true;
}

std::string BlobProperties::GetHeaderOrEmpty(std::string_view name) const {
  std::string value;
  GetHeader(name, value);
  return value;
}

namespace {

// What a head's number that is no plain decimal in its range means: the
// head is not what this system wrote, and nothing may be read or written
// from it. `content` names the key or header.
[[noreturn]] void ThrowCorruptedNumber(std::string_view content, Common::ErrorLocation location) {
  const std::string name(content);
  Common::ThrowError(Common::MakeParameterError(
      Common::FileError::kCorrupted.code, Common::GetMessageText(Common::FileError::kCorrupted.message),
      location, {Common::ErrorParameter::Narrow("content", name.c_str())}));
}

}  // namespace

bool BlobProperties::ReadNumber(std::string_view header, std::string_view content, uint64_t max,
                                uint64_t& value) const {
  std::string text;
  if (!GetHeader(header, text)) return false;
  uint64_t number = 0;
  if (!ParseDecimal(text, number) || number > max) ThrowCorruptedNumber(content, QEL_LOCATION);
  value = number;
  return true;
}

bool BlobProperties::GetHeaderInteger(std::string_view name, uint64_t& value) const {
  return ReadNumber(name, name, UINT64_MAX, value);
}

uint64_t BlobProperties::GetContentLength() const {
  uint64_t length = 0;
  ReadNumber("Content-Length", "Content-Length", kMaxFileSize, length);
  return length;
}

std::string BlobProperties::GetETag() const { return GetHeaderOrEmpty("ETag"); }

uint64_t BlobProperties::ParseLastModified() const {
  std::string text;
  if (!GetHeader("Last-Modified", text)) return 0;
  return ParseRfc1123Time(text);
}

std::string BlobProperties::GetMetadataString(std::string_view key) const {
  return GetHeaderOrEmpty(Concat(metadataPrefix_, key));
}

bool BlobProperties::GetMetadataInteger(std::string_view key, uint64_t& value) const {
  return ReadNumber(Concat(metadataPrefix_, key), key, UINT64_MAX, value);
}

uint64_t BlobProperties::GetFileSize(std::string_view key) const {
  uint64_t size = 0;
  // No file this system writes comes near kMaxFileSize, and offsets past it
  // overflow the arithmetic of the chunk layout and of the host's signed
  // sizes.
  if (ReadNumber(Concat(metadataPrefix_, key), key, kMaxFileSize, size)) return size;
  // An object that this system did not write has no size metadata: it is a
  // file of exactly its head. With a chunk set the bytes past the head
  // cannot be counted without it.
  if (GetChunks().empty()) return GetContentLength();
  const std::string content(key);
  Common::ThrowError(Common::Error(RestError::kMandatoryMetadata.code,
                                   Common::GetMessageText(RestError::kMandatoryMetadata.message),
                                   content.c_str(), QEL_LOCATION));
}

std::string BlobProperties::GetChunks() const { return GetMetadataString(MetadataKey::kChunks); }

std::string BlobProperties::GetChunksToDelete() const {
  return GetMetadataString(MetadataKey::kChunksToDelete);
}

uint32_t BlobProperties::GetChunkSize() const {
  uint64_t chunkSize = 0;
  ReadNumber(Concat(metadataPrefix_, MetadataKey::kChunkSize), MetadataKey::kChunkSize, UINT32_MAX,
             chunkSize);
  return static_cast<uint32_t>(chunkSize);
}

bool BlobProperties::IsToDelete() const {
  return !GetMetadataString(MetadataKey::kToDelete).empty();
}

bool BlobProperties::HasRenameMarks() const {
  return !GetMetadataString(MetadataKey::kCopyTo).empty() || !GetMetadataString(MetadataKey::kCopyFrom).empty() ||
         !GetMetadataString(MetadataKey::kOperationId).empty();
}

BlobProperties RequestProperties(const ConnectionContext& context, const std::string& objectPath) {
  RequestHead head(context, objectPath);
  ExecuteChecked(head, QEL_LOCATION);
  return BlobProperties(head.GetResponseHeaders(), context.GetTraits()->GetMetadataPrefix());
}

std::optional<BlobProperties> RequestPropertiesIfAny(const ConnectionContext& context,
                                                     const std::string& objectPath) {
  RequestHead head(context, objectPath);
  head.Execute();
  if (head.GetTransportError().Succeeded() && head.GetStatus() == 404) return std::nullopt;
  ThrowIfError(head, QEL_LOCATION);
  return BlobProperties(head.GetResponseHeaders(), context.GetTraits()->GetMetadataPrefix());
}

bool IsUnusableSizeError(const Common::Error& error) {
  return error.Code() == Common::FileError::kCorrupted.code ||
         error.Code() == RestError::kMandatoryMetadata.code;
}

}  // namespace Network::Storage
