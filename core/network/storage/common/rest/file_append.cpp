// RestFile: appending into the chunk buffer, uploads on the storage task
// manager, flushing the tail, the periodic size refresh and giving up.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/mutex.h"
#include "core/common/trace.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/chunk_buffer.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/traits.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file");

namespace Network::Storage {

namespace {

// How long a refresh that found the uploads busy waits before trying again.
constexpr int64_t kBusyRefreshRetryMs = 1000;

// Header values must be plain ASCII for the store to accept them; an
// ASCII path keeps its bytes.
std::string NodeHeaderValue(const std::string& objectPath) {
  for (unsigned char c : objectPath) {
    if (c >= 0x80) return UrlEncode(objectPath, false);
  }
  return objectPath;
}

}  // namespace

void RestFile::ThrowPendingErrorLocked() {
  if (pendingError_.Failed()) Common::ThrowError(pendingError_);
}

void RestFile::PrepareForWrite() {
  // A file given up takes no more bytes: its permits are gone.
  if (closing_) Common::ThrowError(Common::MakeError(Common::FileError::kCanceled, QEL_LOCATION));
  Common::MutexLocker upload(&uploadMutex_);
  ThrowPendingErrorLocked();
  if (chunkBuffer_) return;
  Common::MutexLocker state(&stateMutex_);
  try {
    ReadPropertiesLocked();
  } catch (const Common::Error& error) {
    if (error.Code() != Common::FileError::kNotFound.code) throw;
  }
  if (notExisting_) {
    if (!CreateEmptyFile()) {
      // The object appeared since the HEAD: carry on with it as it is.
      ReadPropertiesLocked();
      if (truncateOnFirstWrite_) {
        Truncate();
        truncateOnFirstWrite_ = false;
      }
    }
  } else if (truncateOnFirstWrite_) {
    Truncate();
    truncateOnFirstWrite_ = false;
  }
  CreateAppendStream();
}

void RestFile::CreateAppendStream() {
  // Upload and state mutexes held.
  const ClientSettings& settings = GetConnectionContext().GetClientSettings();
  std::string chunks = properties_->GetChunks();
  ChunkLayout::FileLayout layout{objectPath_, chunks, properties_->GetContentLength(),
                                 logicalSize_, chunkSize_};
  uint32_t chunkSize =
      ChunkLayout::ChooseChunkSize(layout, ChunkLayout::GetDefaultChunkSize(settings.FileChunkSize));
  if (chunkSize != properties_->GetChunkSize()) properties_->SetChunkSize(chunkSize);
  chunkSize_ = chunkSize;
  layout.chunkSize = chunkSize;
  ChunkLayout::AppendStart start = ChunkLayout::GetAppendStart(layout);

  auto buffer = std::make_shared<ChunkBuffer>(chunkSize, start.offset);
  if (start.readBack) {
    buffer->data.resize(start.readBack);
    uint64_t done = 0;
    ReadDirect(start.offset, buffer->data.data(), start.readBack, done, logicalSize_);
    if (done != start.readBack)
      Common::ThrowError(Common::MakeError(Common::FileError::kCorrupted, QEL_LOCATION));
  }
  currentFill_ = start.fill;
  chunkBuffer_ = std::move(buffer);
  if (settings.MetadataUpdateInterval > 0)
    ScheduleMetadataUpdate(static_cast<int64_t>(settings.MetadataUpdateInterval));
}

void RestFile::Append(const void* data, uint64_t length) {
  PrepareForWrite();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    {
      Common::MutexLocker upload(&uploadMutex_);
      ThrowPendingErrorLocked();
      std::vector<uint8_t>& buffer = chunkBuffer_->data;
      if (buffer.size() < currentFill_) {
        uint64_t n = std::min<uint64_t>(currentFill_ - buffer.size(), length);
        buffer.insert(buffer.end(), bytes, bytes + n);
        bytes += n;
        length -= n;
        continue;
      }
    }
    FlushChunkBuffer();
  }
}

void RestFile::FlushChunkBuffer() {
  // One permit for the upload; the task gives it back when it ends.
  struct Permit {
    RestFile* file = nullptr;
    ~Permit() {
      if (!file) return;
      try {
        file->parallelWrites_.Signal();
      } catch (const Common::Error& error) {
        Common::LogError(Common::kTraceInfo, error);
      }
    }
  } permit;
  if (permits_ > 0) {
    parallelWrites_.Wait();
    permit.file = this;
  }

  Common::MutexLocker upload(&uploadMutex_);
  if (chunkBuffer_->data.size() < currentFill_) return;
  const uint64_t start = chunkBuffer_->offset;
  const uint64_t n = chunkBuffer_->data.size();
  if (permits_ > 0) {
    std::shared_ptr<ChunkBuffer> next;
    {
      Common::MutexLocker pool(&bufferPoolMutex_);
      if (!bufferPool_.empty()) {
        next = std::move(bufferPool_.back());
        bufferPool_.pop_back();
      }
    }
    if (!next) next = std::make_shared<ChunkBuffer>(chunkSize_);
    std::shared_ptr<ChunkBuffer> full = chunkBuffer_;
    taskTimer_.Schedule([this, full] { UploadChunk(full); }, 0);
    permit.file = nullptr;  // the task owns the permit now
    chunkBuffer_ = std::move(next);
  } else {
    WriteChunk(start, chunkBuffer_->data.data(), n);
  }
  chunkBuffer_->data.clear();
  chunkBuffer_->offset = start + n;
  currentFill_ = chunkSize_;
}

void RestFile::UploadChunk(std::shared_ptr<ChunkBuffer> buffer) {
  // Whatever happens, the buffer goes back to the pool and the permit back
  // to the semaphore: a lost permit would hang the next Flush.
  struct Return {
    RestFile* file;
    std::shared_ptr<ChunkBuffer>& buffer;
    ~Return() {
      try {
        Common::MutexLocker pool(&file->bufferPoolMutex_);
        file->bufferPool_.push_back(std::move(buffer));
      } catch (...) {
        // The pool is only a cache: a buffer that cannot go back is freed.
      }
      try {
        file->parallelWrites_.Signal();
      } catch (const Common::Error& error) {
        Common::LogError(Common::kTraceInfo, error);
      }
    }
  } giveBack{this, buffer};

  Common::Error failure;
  try {
    WriteChunk(buffer->offset, buffer->data.data(), buffer->data.size());
    return;
  } catch (const Common::Error& error) {
    failure = error;
  } catch (...) {
    failure = Common::MakeError(Common::FileError::kWrite, QEL_LOCATION);
  }
  Common::MutexLocker upload(&uploadMutex_);
  pendingError_ = failure;
}

void RestFile::WriteChunk(uint64_t offset, const uint8_t* data, uint64_t length) {
  const unsigned long long end = offset + length;
  fprintf(stderr, "%llx %llx\n", static_cast<unsigned long long>(hash_), end);
  try {
    ChunkTarget target;
    {
      Common::MutexLocker state(&stateMutex_);
      target = GetChunkAttributesToWriteLocked(offset, length);
    }
    RequestPutFromExternalBuffer put(GetConnectionContext(), data, target.length, target.objectPath);
    PrepareUploadRequest(put);
    if (target.objectPath == objectPath_) {
      Common::MutexLocker state(&stateMutex_);
      CheckHeadUnchangedLocked();
      auto record = std::make_shared<FileProperties>(*properties_);
      record->SetContentLength(target.length);
      ProcessRequestWithActualSize(target.length, target.length, record, put);
    } else {
      put.SetHeader(std::string(GetConnectionContext().GetTraits()->GetMetadataPrefix()) +
                        MetadataKey::kNode,
                    NodeHeaderValue(objectPath_));
      ExecuteChecked(put, QEL_LOCATION);
      // A store that stored the object names its entity tag; an answer
      // without one (a gateway that acknowledged what it did not store)
      // fails the upload as a refusal would.
      GetConnectionContext().GetTraits()->ReadETag(put);
    }
  } catch (const Common::Error& error) {
    fprintf(stderr, "%llx %llx %x\n", static_cast<unsigned long long>(hash_), end, error.Code());
    throw;
  } catch (...) {
    fprintf(stderr, "%llx %llx ?\n", static_cast<unsigned long long>(hash_), end);
    throw;
  }
}

void RestFile::CheckHeadUnchangedLocked() {
  const std::string etag = properties_->GetETag();
  if (etag.empty()) return;
  // The store takes no condition on an upload: the head is read right
  // before it is replaced, which leaves the window of that one request.
  const std::optional<BlobProperties> blob = RequestPropertiesIfAny(GetConnectionContext(), objectPath_);
  if (!blob) Common::ThrowError(Common::MakePathError(Common::FileError::kNotFound, objectPath_, QEL_LOCATION));
  // A set the head names that is not this file's is another file's; this
  // file's own set may not be recorded in the head yet.
  if (blob->GetETag() != etag || (!blob->GetChunks().empty() && blob->GetChunks() != properties_->GetChunks()))
    Common::ThrowError(Common::MakePathError(Common::FileError::kChanged, objectPath_, QEL_LOCATION));
}

void RestFile::ProcessRequestWithActualSize(uint64_t size, uint64_t physicalSize,
                                            std::shared_ptr<FileProperties> properties,
                                            Request& request) {
  properties->SetSizes(size, physicalSize);
  if (!properties->GetChunksToDelete().empty() &&
      properties->GetChunksToDelete() == properties->GetChunks())
    properties->SetChunksToDelete(std::string());
  properties->WriteMetadata(request);
  request.Execute();
  if (request.GetTransportError().Succeeded()) {
    // A rewrite of the head on the condition that it is still the one this
    // handle wrote or read last: refused, another mount removed or replaced
    // the file, whose head must stay as that mount left it.
    if (request.GetStatus() == 412)
      Common::ThrowError(Common::MakePathError(Common::FileError::kChanged, objectPath_, QEL_LOCATION));
    if (request.GetStatus() == 404)
      Common::ThrowError(Common::MakePathError(Common::FileError::kNotFound, objectPath_, QEL_LOCATION));
  }
  ThrowIfError(request, QEL_LOCATION);
  properties->SetETag(GetConnectionContext().GetTraits()->ReadETag(request));
  // Only a stored size becomes the file's size: a failed write must not
  // make later size updates think it is already recorded.
  Common::MutexLocker state(&stateMutex_);
  properties_ = std::move(properties);
  logicalSize_ = size;
  physicalSize_ = physicalSize;
}

void RestFile::RewriteMetadataLocked(std::shared_ptr<FileProperties> record) {
  RequestPutNoBody put(GetConnectionContext(), objectPath_);
  PrepareMetadataUpdateRequest(put, objectPath_, record->GetETag());
  uint64_t size = record->GetSize();
  uint64_t physicalSize = record->GetPhysicalSize();
  ProcessRequestWithActualSize(size, physicalSize, std::move(record), put);
}

void RestFile::WriteTailLocked() {
  ThrowPendingErrorLocked();
  const uint64_t end = chunkBuffer_->offset + chunkBuffer_->data.size();
  const uint64_t logical = logicalSize_;
  if (end <= logical) return;
  const uint64_t physical = end - logical + physicalSize_;
  if (!chunkBuffer_->data.empty())
    WriteChunk(chunkBuffer_->offset, chunkBuffer_->data.data(), chunkBuffer_->data.size());
  UpdateSizeMetadata(end, physical);
}

void RestFile::Flush() {
  PrepareForWrite();
  {
    PermitDrain drain(*this);
    Common::MutexLocker upload(&uploadMutex_);
    try {
      WriteTailLocked();
    } catch (const Common::Error& error) {
      if (pendingError_.Succeeded()) pendingError_ = error;
    }
  }
  Common::MutexLocker upload(&uploadMutex_);
  ThrowPendingErrorLocked();
}

void RestFile::UpdateSizeMetadata(uint64_t size, uint64_t physicalSize) {
  Common::MutexLocker state(&stateMutex_);
  ReadPropertiesLocked();
  if (size == logicalSize_ && physicalSize == physicalSize_) return;
  auto record = std::make_shared<FileProperties>(*properties_);
  record->SetSizes(size, physicalSize);
  RewriteMetadataLocked(std::move(record));
}

void RestFile::ScheduleMetadataUpdate(int64_t delayMs) {
  taskTimer_.Schedule([this] { PeriodicMetadataUpdate(); }, delayMs);
}

void RestFile::PeriodicMetadataUpdate() {
  if (closing_) return;
  // Waiting here for the permits would park a storage worker behind every
  // upload of the file; try again shortly instead.
  if (!TryTakeAllPermits()) {
    if (!closing_) ScheduleMetadataUpdate(kBusyRefreshRetryMs);
    return;
  }
  struct GiveBack {
    RestFile* file;
    ~GiveBack() { file->GiveAllPermits(); }
  } giveBack{this};

  Common::MutexLocker upload(&uploadMutex_);
  if (pendingError_.Failed() || !chunkBuffer_) return;
  try {
    // The buffer's offset is the end of what the uploads stored. After a
    // flush the recorded size already reaches into the buffer: never move
    // it back.
    const uint64_t uploaded = chunkBuffer_->offset;
    const uint64_t logical = logicalSize_;
    if (uploaded > logical) UpdateSizeMetadata(uploaded, uploaded - logical + physicalSize_);
    ScheduleMetadataUpdate(
        static_cast<int64_t>(GetConnectionContext().GetClientSettings().MetadataUpdateInterval));
  } catch (const Common::Error& error) {
    if (pendingError_.Succeeded()) pendingError_ = error;
  }
}

void RestFile::AbortIncompleteOperations() {
  if (closing_.exchange(true)) return;
  {
    Common::MutexLocker stream(&readStreamMutex_);
    StopReadStreamLocked();
  }
  // The permits are kept: no upload can start any more.
  TakeAllPermits();
  Common::UnlockMutex(&drainMutex_);
  taskTimer_.Stop();
  Common::MutexLocker upload(&uploadMutex_);
  if (chunkBuffer_ && chunkBuffer_->offset + chunkBuffer_->data.size() > logicalSize_)
    QEL_TRACE("There is unflushed data for file %s\n", objectPath_.c_str());
  chunkBuffer_.reset();
}

}  // namespace Network::Storage
