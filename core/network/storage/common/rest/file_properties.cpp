/*
 * Moves the file record between a record and the head object's metadata headers.
 * FromBlobProperties fills a new record from one HEAD, WriteMetadata writes it back under the
 * connection's metadata prefix, and NewFileProperties starts the record of a new file. The copy
 * marks and operation id are written here but never read back.
 */
#include "core/network/storage/common/rest/file_properties.h"

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/traits.h"

namespace Network::Storage {

std::shared_ptr<FileProperties> FileProperties::FromBlobProperties(const BlobProperties& blob) {
  auto record = std::make_shared<FileProperties>();
  record->chunks_ = blob.GetChunks();
  record->chunksToDelete_ = blob.GetChunksToDelete();
  record->etag_ = blob.GetETag();
  // Both sizes come from the metadata through GetFileSize, whose errors pass to the caller.
  record->size_ = blob.GetFileSize(MetadataKey::kSize);
  record->physicalSize_ = blob.GetFileSize(MetadataKey::kPhysicalSize);
  record->contentLength_ = blob.GetContentLength();
  record->chunkSize_ = blob.GetChunkSize();
  record->toDelete_ = blob.IsToDelete();
  return record;
}

// Text fields are written only when non-empty, while the chunk size and both sizes always are; a
// chunk size of 0 therefore goes out as "0".
void FileProperties::WriteMetadata(Request& request) const {
  const std::string prefix = request.GetContext().GetTraits()->GetMetadataPrefix();
  auto put = [&](const char* key, const std::string& value) {
    request.SetHeader(Concat(prefix, key), value);
  };
  auto putIfAny = [&](const char* key, const std::string& value) {
    if (!value.empty()) put(key, value);
  };
  putIfAny(MetadataKey::kChunks, chunks_);
  putIfAny(MetadataKey::kChunksToDelete, chunksToDelete_);
  putIfAny(MetadataKey::kCopyTo, UrlEncode(copyTo_, false));
  putIfAny(MetadataKey::kCopyFrom, UrlEncode(copyFrom_, false));
  putIfAny(MetadataKey::kOperationId, operationId_);
  put(MetadataKey::kChunkSize, ToString(chunkSize_));
  put(MetadataKey::kSize, ToString(size_));
  put(MetadataKey::kPhysicalSize, ToString(physicalSize_));
  // The mark is written only when set, so a missing header reads back as not set.
  if (toDelete_) put(MetadataKey::kToDelete, "1");
}

// Every other field keeps its default: empty texts and sizes of 0.
std::shared_ptr<FileProperties> NewFileProperties(uint32_t chunkSize) {
  auto record = std::make_shared<FileProperties>();
  record->SetChunkSize(chunkSize);
  return record;
}

}  // namespace Network::Storage
