// RestFile: ranged reads of the head and chunk objects, the read-ahead
// stream, and reads of bytes still in the chunk buffer while appending.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common/error_codes.h"
#include "core/common/mutex.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/chunk_buffer.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/sequential_response.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file");

namespace Network::Storage {

void RestFile::StartSequentialRead(uint64_t offset, uint64_t length) {
  Common::MutexLocker stream(&readStreamMutex_);
  StopReadStreamLocked();
  if (GetConnectionContext().GetClientSettings().MaxParallelReads == 0) return;
  streamPosition_ = nextFetchOffset_ = offset;
  windowLength_ = length;
}

void RestFile::StopReadStreamLocked() {
  // Transfers still running finish on their own; their responses go with
  // the last reference.
  readAhead_.clear();
  windowLength_ = 0;
}

void RestFile::Read(uint64_t offset, void* buffer, uint64_t length, uint64_t& done,
                    uint32_t flag) {
  done = 0;
  if (length == 0) return;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  {
    Common::MutexLocker state(&stateMutex_);
    ReadPropertiesLocked();
  }
  if (!HasAppendStream()) {
    const uint64_t size = logicalSize_;
    if (offset >= size) return;
    ReadRange(offset, out, std::min(length, size - offset), done, flag);
    return;
  }
  if (offset <= logicalSize_ && length <= logicalSize_ - offset) {
    ReadRange(offset, out, length, done, flag);
    return;
  }
  // The end lies past the recorded size: let the uploads in flight land
  // first, then serve what the store holds and what the buffer holds.
  { PermitDrain drain(*this); }
  uint64_t size;
  {
    Common::MutexLocker upload(&uploadMutex_);
    size = logicalSize_;
  }
  if (offset < size) ReadRange(offset, out, std::min(length, size - offset), done, flag);
  if (done < length) {
    Common::MutexLocker upload(&uploadMutex_);
    if (!chunkBuffer_) return;
    const uint64_t position = offset + done;
    const uint64_t start = chunkBuffer_->offset;
    const uint64_t end = start + chunkBuffer_->data.size();
    if (position >= start && position < end) {
      const uint64_t n = std::min(offset + length, end) - position;
      memcpy(out + done, chunkBuffer_->data.data() + (position - start), n);
      done += n;
    }
  }
}

void RestFile::ReadRange(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& done,
                         uint32_t flag) {
  if (length == 0) return;
  {
    Common::MutexLocker stream(&readStreamMutex_);
    const uint32_t chunkSize = chunkSize_;
    if (length >= chunkSize / 8 && windowLength_ == 0) StartSequentialRead(offset, chunkSize);
    if (windowLength_ != 0 && flag == 0) {
      if (ReadSequentialLocked(offset, buffer, length, done)) return;
      StopReadStreamLocked();
    }
  }
  ReadDirect(offset, buffer, length, done);
}

bool RestFile::ReadSequentialLocked(uint64_t& offset, uint8_t*& buffer, uint64_t& remaining,
                                    uint64_t& done) {
  const uint64_t chunkSize = chunkSize_;
  if (offset != streamPosition_ || windowLength_ == 0 || chunkSize == 0 || closing_) return false;
  const uint64_t reach = (offset + windowLength_ + chunkSize - 1) / chunkSize * chunkSize;
  const uint64_t limit = std::min<uint64_t>(logicalSize_, reach);
  if (remaining == 0) return true;
  const uint32_t maxTransfers = GetConnectionContext().GetClientSettings().MaxParallelReads;
  for (;;) {
    while (nextFetchOffset_ < limit && readAhead_.size() < maxTransfers) {
      std::shared_ptr<SequentialResponse> transfer =
          StartReadAhead(nextFetchOffset_, limit - nextFetchOffset_);
      if (!transfer) break;
      readAhead_.push_back(transfer);
      nextFetchOffset_ += transfer->GetExpectedSize();
    }
    if (readAhead_.empty()) return false;

    std::shared_ptr<SequentialResponse> front = readAhead_.front();
    const uint64_t before = front->GetPosition();
    front->AppendBuffer(buffer, remaining);
    if (front->GetError().Failed()) {
      readAhead_.pop_front();
      return false;
    }
    const uint64_t n = front->GetPosition() - before;
    streamPosition_ += n;
    offset += n;
    buffer += n;
    done += n;
    remaining -= n;
    if (front->GetPosition() == front->GetExpectedSize()) {
      readAhead_.pop_front();
    } else if (remaining > 0) {
      // AppendBuffer came back without filling the request: the transfer
      // finished and every byte it delivered has been taken. Bytes it still
      // holds are not a shortfall.
      readAhead_.pop_front();
      return false;
    }
    if (remaining == 0) return true;
  }
}

std::shared_ptr<SequentialResponse> RestFile::StartReadAhead(uint64_t offset, uint64_t length) {
  ChunkTarget span;
  {
    Common::MutexLocker state(&stateMutex_);
    span = GetChunkAttributesToReadLocked(offset, length);
  }
  if (span.length == 0) return nullptr;
  auto response = std::make_shared<SequentialResponse>(span.length);
  taskTimer_.Schedule(
      [this, span, response] {
        // The reader waits for Finish: it must come whatever the transfer did.
        Common::Error outcome;
        try {
          ReadFromChunk(span.objectPath, span.offsetInside, span.length, *response, response);
        } catch (const Common::Error& error) {
          outcome = error;
        } catch (...) {
          outcome = Common::MakeError(Common::FileError::kRead, QEL_LOCATION);
        }
        response->Finish(outcome);
      },
      0);
  return response;
}

void RestFile::ReadDirect(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& done) {
  while (length > 0) {
    ChunkTarget span;
    {
      Common::MutexLocker state(&stateMutex_);
      span = GetChunkAttributesToReadLocked(offset, length);
    }
    if (span.length == 0) return;
    // One receiver per GET over the caller's buffer: a retry starts it over.
    auto receiver = std::make_shared<ResponseToExternalBufferReceiver>(buffer, span.length);
    ReadFromChunk(span.objectPath, span.offsetInside, span.length, *receiver, receiver);
    if (receiver->GetSize() != span.length)
      Common::ThrowError(Common::MakeError(Common::FileError::kCorrupted, QEL_LOCATION));
    offset += span.length;
    buffer += span.length;
    length -= span.length;
    done += span.length;
  }
}

void RestFile::ReadFromChunk(const std::string& objectPath, uint64_t offsetInside,
                             uint64_t length, ResponseReceiver& receiver,
                             const std::shared_ptr<ResponseReceiver>& owner) {
  char range[64];
  snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(offsetInside),
           static_cast<unsigned long long>(offsetInside + length - 1));
  RequestGet get(GetConnectionContext(), objectPath, owner);
  get.SetHeader("Range", range);
  get.Execute();
  if (get.GetStatus() == 404) {
    // Only a chunk that was never written reads as zeros; a missing head
    // means the file is gone.
    if (objectPath == objectPath_)
      Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
    receiver.LeaveSpace(length);
  } else {
    ThrowIfError(get, QEL_LOCATION);
    // A server that ignored the range sends the object from its start.
    const uint64_t status = get.GetStatus();
    if (status != 206 && !(status == 200 && offsetInside == 0))
      Common::ThrowError(Common::MakeError(Common::FileError::kCorrupted, QEL_LOCATION));
  }
  receiver.Commit();
}

}  // namespace Network::Storage
