// RestFile: ranged reads of the head and chunk objects, the read-ahead
// stream, and reads of bytes still in the chunk buffer while appending.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/mutex.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/chunk_buffer.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/sequential_response.h"
#include "core/network/storage/common/traits.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file");

namespace Network::Storage {

namespace {

// `headers`, of an answer of the head at `objectPath`, against what the
// handle knew of that head (its chunk set, empty when unknown, and its
// size): the file of another chunk set, or of a smaller size, is not the
// one the handle opened.
void CheckHeadIdentity(const std::string& chunks, uint64_t recordedSize, const HeaderMap& headers,
                       const std::string& metadataPrefix, const std::string& objectPath) {
  const BlobProperties head(headers, metadataPrefix);
  uint64_t size = 0;
  if ((!chunks.empty() && head.GetChunks() != chunks) ||
      (head.GetMetadataInteger(MetadataKey::kSize, size) && size < recordedSize))
    Common::ThrowError(Common::MakePathError(Common::FileError::kChanged, objectPath, QEL_LOCATION));
}

// Whether an answer with `status` and `headers` to a GET of `length` bytes
// at `offset` of an object brings exactly those bytes, in place: a 206 whose
// Content-Range ("bytes first-last/total") names them, its end cut only at
// the object's end that it states; a 200 (the range ignored: the whole
// object) only when the range starts at the object's first byte, where the
// caller takes no more than it asked for. Any other answer would put bytes
// of another place in the file where these belong.
bool AnswersRange(uint64_t status, const HeaderMap& headers, uint64_t offset, uint64_t length) {
  if (status == 200) return offset == 0;
  if (status != 206) return false;
  const auto found = headers.find("content-range");
  if (found == headers.end()) return false;
  std::string_view text = found->second;
  constexpr std::string_view kUnit = "bytes ";
  if (text.size() < kUnit.size() || !EqualsIgnoringCase(text.substr(0, kUnit.size()), kUnit)) return false;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  uint64_t first = 0;
  uint64_t last = 0;
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash ||
      !ParseDecimal(text.substr(0, dash), first) ||
      !ParseDecimal(text.substr(dash + 1, slash - dash - 1), last))
    return false;
  const uint64_t askedLast = offset + length - 1;
  if (first != offset || last < first || last > askedLast) return false;
  if (last == askedLast) return true;
  uint64_t total = 0;
  return ParseDecimal(text.substr(slash + 1), total) && last + 1 == total;
}

}  // namespace

RestFile::HeadIdentity RestFile::GetHeadIdentityLocked() const {
  HeadIdentity identity;
  identity.size = logicalSize_;
  // A recorded size past the head means the head named the set when the
  // record was read or written.
  if (identity.size > properties_->GetContentLength()) identity.chunks = properties_->GetChunks();
  return identity;
}

void RestFile::StartSequentialRead(uint64_t offset, uint64_t length) {
  Common::MutexLocker stream(&readStreamMutex_);
  StopReadStreamLocked();
  if (GetConnectionContext().GetClientSettings().MaxParallelReads == 0) return;
  streamPosition_ = nextFetchOffset_ = offset;
  windowLength_ = length;
}

void RestFile::StopReadStreamLocked() {
  // A transfer still running is told that no reader will come: it ends at
  // its next piece rather than fetch bytes nobody takes.
  for (const std::shared_ptr<SequentialResponse>& transfer : readAhead_) transfer->StopReading();
  readAhead_.clear();
  windowLength_ = 0;
}

void RestFile::DropFrontTransferLocked() {
  readAhead_.front()->StopReading();
  readAhead_.pop_front();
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
  const uint64_t recorded = logicalSize_;
  const bool appending = HasAppendStream();
  if (!appending || (offset <= recorded && length <= recorded - offset)) {
    if (offset >= recorded) return;
    ReadRange(offset, out, std::min(length, recorded - offset), done, flag, recorded);
    return;
  }
  ReadWhileAppending(offset, out, length, done, flag);
}

void RestFile::ReadWhileAppending(uint64_t offset, uint8_t* buffer, uint64_t length,
                                  uint64_t& done, uint32_t flag) {
  // With every permit held no upload is in flight or starts, and with the
  // upload mutex held the buffer stays where it is: the store holds every
  // byte below the buffer's start (chunks uploaded since the size was last
  // recorded included), the buffer holds the bytes from there on.
  PermitDrain drain(*this);
  Common::MutexLocker upload(&uploadMutex_);
  uint64_t stored = logicalSize_;
  // After a failed upload the store may lack bytes below the buffer.
  if (chunkBuffer_ && pendingError_.Succeeded()) stored = std::max(stored, chunkBuffer_->offset);
  if (offset < stored) ReadRange(offset, buffer, std::min(length, stored - offset), done, flag, stored);
  if (done == length || !chunkBuffer_) return;
  const uint64_t position = offset + done;
  const uint64_t start = chunkBuffer_->offset;
  const uint64_t end = start + chunkBuffer_->data.size();
  if (position < start) {
    // Bytes lost with a failed upload: no read returns them as anything.
    ThrowPendingErrorLocked();
    return;
  }
  if (position >= end) return;
  const uint64_t n = std::min(length - done, end - position);
  memcpy(buffer + done, chunkBuffer_->data.data() + (position - start), n);
  done += n;
}

void RestFile::ReadRange(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& done,
                         uint32_t flag, uint64_t size) {
  if (length == 0) return;
  {
    Common::MutexLocker stream(&readStreamMutex_);
    const uint32_t chunkSize = chunkSize_;
    if (length >= chunkSize / 8 && windowLength_ == 0) StartSequentialRead(offset, chunkSize);
    if (windowLength_ != 0 && flag == 0) {
      if (ReadSequentialLocked(offset, buffer, length, done, size)) return;
      StopReadStreamLocked();
    }
  }
  ReadDirect(offset, buffer, length, done, size);
}

bool RestFile::ReadSequentialLocked(uint64_t& offset, uint8_t*& buffer, uint64_t& remaining,
                                    uint64_t& done, uint64_t size) {
  const uint32_t chunkSize = chunkSize_;
  if (offset != streamPosition_ || windowLength_ == 0 || chunkSize == 0 || closing_) return false;
  const uint64_t limit = ChunkLayout::GetReadAheadEnd(
      ChunkLayout::FileLayout{objectPath_, {}, 0, size, chunkSize}, offset, windowLength_);
  if (remaining == 0) return true;
  const uint32_t maxTransfers = GetConnectionContext().GetClientSettings().MaxParallelReads;
  for (;;) {
    while (nextFetchOffset_ < limit && readAhead_.size() < maxTransfers) {
      std::shared_ptr<SequentialResponse> transfer =
          StartReadAhead(nextFetchOffset_, limit - nextFetchOffset_);
      if (!transfer) break;
      try {
        readAhead_.push_back(transfer);
      } catch (...) {
        transfer->StopReading();  // not queued: no reader would ever come
        throw;
      }
      nextFetchOffset_ += transfer->GetExpectedSize();
    }
    if (readAhead_.empty()) return false;

    std::shared_ptr<SequentialResponse> front = readAhead_.front();
    const uint64_t before = front->GetPosition();
    front->AppendBuffer(buffer, remaining);
    if (front->GetError().Failed()) {
      DropFrontTransferLocked();
      return false;
    }
    const uint64_t n = front->GetPosition() - before;
    streamPosition_ += n;
    offset += n;
    buffer += n;
    done += n;
    remaining -= n;
    if (front->GetPosition() == front->GetExpectedSize()) {
      DropFrontTransferLocked();
    } else if (remaining > 0) {
      // AppendBuffer came back without filling the request: the transfer
      // finished and every byte it delivered has been taken. Bytes it still
      // holds are not a shortfall.
      DropFrontTransferLocked();
      return false;
    }
    if (remaining == 0) return true;
  }
}

std::shared_ptr<SequentialResponse> RestFile::StartReadAhead(uint64_t offset, uint64_t length) {
  // A transfer whose whole range fits in its queue never waits for its
  // reader: however long a handle sits idle, the storage worker is free
  // once the bytes arrived.
  length = std::min(length, SequentialResponse::kMaxQueuedBytes);
  ChunkTarget span;
  HeadIdentity identity;
  {
    Common::MutexLocker state(&stateMutex_);
    span = GetChunkAttributesToReadLocked(offset, length, offset + length);
    identity = GetHeadIdentityLocked();
  }
  if (span.length == 0) return nullptr;
  auto response = std::make_shared<SequentialResponse>(span.length);
  taskTimer_.Schedule(
      [this, span, identity, response] {
        // The reader waits for Finish: it must come whatever the transfer did.
        Common::Error outcome;
        try {
          ReadFromChunk(span.objectPath, span.offsetInside, span.length, *response, response,
                        identity);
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

void RestFile::ReadDirect(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& done,
                          uint64_t size) {
  while (length > 0) {
    ChunkTarget span;
    HeadIdentity identity;
    {
      Common::MutexLocker state(&stateMutex_);
      span = GetChunkAttributesToReadLocked(offset, length, size);
      identity = GetHeadIdentityLocked();
    }
    if (span.length == 0) return;
    // One receiver per GET over the caller's buffer: a retry starts it over.
    auto receiver = std::make_shared<ResponseToExternalBufferReceiver>(buffer, span.length);
    ReadFromChunk(span.objectPath, span.offsetInside, span.length, *receiver, receiver, identity);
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
                             const std::shared_ptr<ResponseReceiver>& owner,
                             const HeadIdentity& identity) {
  char range[64];
  snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(offsetInside),
           static_cast<unsigned long long>(offsetInside + length - 1));
  RequestGet get(GetConnectionContext(), objectPath, owner);
  get.SetHeader("Range", range);
  const bool head = objectPath == objectPath_;
  const std::string prefix = head ? GetConnectionContext().GetTraits()->GetMetadataPrefix() : "";
  // Before any byte is taken: an answer of another range than asked, or of
  // another file, is refused whole. The head's answer carries its metadata:
  // whose file it is costs no request of its own.
  const auto check = [&] {
    if (!AnswersRange(get.GetStatus(), get.GetResponseHeaders(), offsetInside, length))
      Common::ThrowError(Common::MakePathError(Common::FileError::kCorrupted, objectPath_, QEL_LOCATION));
    if (head) CheckHeadIdentity(identity.chunks, identity.size, get.GetResponseHeaders(), prefix, objectPath_);
  };
  struct ClearCheck {
    ResponseReceiver& receiver;
    ~ClearCheck() { receiver.SetBodyCheck(nullptr); }
  } clear{receiver};
  receiver.SetBodyCheck(check);
  get.Execute();
  if (get.GetStatus() == 404) {
    // The head gone: the file was removed or renamed. A chunk gone below
    // the size: its file was removed or replaced since this handle opened
    // it, as chunks are written whole before any head records them.
    if (head)
      Common::ThrowError(Common::MakePathError(Common::FileError::kNotFound, objectPath_, QEL_LOCATION));
    Common::ThrowError(Common::MakePathError(Common::FileError::kChanged, objectPath_, QEL_LOCATION));
  }
  ThrowIfError(get, QEL_LOCATION);
  // An answer without a body never met the check.
  check();
  receiver.Commit();
}

}  // namespace Network::Storage
