// Network::Storage::FileProperties: the record of one stored file, read from
// and written to the user metadata of its head object.
//
//   std::shared_ptr<FileProperties> record =
//       FileProperties::FromBlobProperties(RequestProperties(context, path));
//   record->SetSizes(size, size);
//   RequestPutNoBody put(context, path);
//   record->WriteMetadata(put);  // every key the record has, nothing else
//
// A record is a plain value without a lock of its own: the file that owns it
// guards it with its state mutex, and a record handed to another thread is a
// copy. Getters of texts return copies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Network::Storage {

class BlobProperties;
class Request;

class FileProperties {
 public:
  FileProperties() = default;

  // chunks, chunksToDelete, etag, both sizes (BlobProperties::GetFileSize),
  // content length, chunk size and the to-delete mark of one HEAD; the copy
  // marks and the operation id are not read back and stay empty. Throws
  // what GetFileSize throws.
  static std::shared_ptr<FileProperties> FromBlobProperties(const BlobProperties& blob);

  // Puts the record on `request` as metadata headers (the prefix of the
  // request's connection), in this order: vorlanechunks,
  // vorlanechunkstodelete, vorlanecopyto, vorlanecopyfrom,
  // vorlaneoperationid (each only when non-empty; the copy marks
  // percent-encoded first, '/' kept), vorlanechunksize, vorlanesize,
  // vorlanephysicalsize (always, decimal), vorlanetodelete = "1" only when
  // set. A request that replaces an object's metadata thus drops every key
  // whose field is empty.
  void WriteMetadata(Request& request) const;

  // The chunk-set base; empty while the file has no chunk objects.
  std::string GetChunks() const { return chunks_; }
  void SetChunks(std::string chunks) { chunks_ = std::move(chunks); }
  // The base of a chunk set that is to be deleted.
  std::string GetChunksToDelete() const { return chunksToDelete_; }
  void SetChunksToDelete(std::string chunks) { chunksToDelete_ = std::move(chunks); }
  // The head object's entity tag as last seen.
  std::string GetETag() const { return etag_; }
  void SetETag(std::string etag) { etag_ = std::move(etag); }
  // Rename marks: object paths (container/key), and the rename's GUID text.
  std::string GetCopyTo() const { return copyTo_; }
  void SetCopyTo(std::string path) { copyTo_ = std::move(path); }
  std::string GetCopyFrom() const { return copyFrom_; }
  void SetCopyFrom(std::string path) { copyFrom_ = std::move(path); }
  std::string GetOperationId() const { return operationId_; }
  void SetOperationId(std::string id) { operationId_ = std::move(id); }
  // The logical size, and the physical size that moves with it.
  uint64_t GetSize() const { return size_; }
  uint64_t GetPhysicalSize() const { return physicalSize_; }
  void SetSizes(uint64_t size, uint64_t physicalSize) {
    size_ = size;
    physicalSize_ = physicalSize;
  }
  // Bytes in the head object.
  uint64_t GetContentLength() const { return contentLength_; }
  void SetContentLength(uint64_t length) { contentLength_ = length; }
  // 0: not chosen yet.
  uint32_t GetChunkSize() const { return chunkSize_; }
  void SetChunkSize(uint32_t chunkSize) { chunkSize_ = chunkSize; }
  // A removal has begun. Once set it stays set.
  bool IsToDelete() const { return toDelete_; }
  void SetToDelete() { toDelete_ = true; }

 private:
  std::string chunks_;
  std::string chunksToDelete_;
  std::string etag_;
  std::string copyTo_;
  std::string copyFrom_;
  std::string operationId_;
  uint64_t size_ = 0;
  uint64_t physicalSize_ = 0;
  uint64_t contentLength_ = 0;
  uint32_t chunkSize_ = 0;
  bool toDelete_ = false;
};

// The record of a file being created: no texts, sizes 0, `chunkSize`.
std::shared_ptr<FileProperties> NewFileProperties(uint32_t chunkSize);

}  // namespace Network::Storage
