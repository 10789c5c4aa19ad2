// RestFile: construction, the File slots this system does not support, the
// upload permits, the properties with their recovery, and the chunk layout
// over the file's own state.
#include "core/network/storage/common/rest/file.h"

#include <cstdio>

#include "core/common/error_codes.h"
#include "core/common/mutex.h"
#include "core/common/trace.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/chunk_buffer.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/sequential_response.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file");

namespace Network::Storage {

namespace {

// 64-bit SDBM hash: each byte c makes hash = c + hash * 65599.
uint64_t SdbmHash(std::string_view text) {
  uint64_t hash = 0;
  // Unsigned arithmetic wraps modulo 2^64. For "ab": 97 after the first byte, then 98 + 97 * 65599
  // = 6363201.
  for (unsigned char c : text) hash = c + hash * 65599u;
  return hash;
}

// Read once for the semaphore's initial count and once for permits_. TakeAllPermits waits permits_
// times, so the two values must agree.
uint32_t MaxParallelWrites(const std::shared_ptr<RestEnvironment>& environment) {
  return environment->GetConnectionContext()->GetClientSettings().MaxParallelWrites;
}

}  // namespace

// Member order matters: objectPath_ is built from container_ after container_ has been moved in,
// and hash_ comes after objectPath_, so each reads an initialized member.
RestFile::RestFile(std::shared_ptr<RestEnvironment> environment, std::string container,
                   std::string key, uint8_t truncateOnFirstWrite, bool processIncomplete)
    : environment_(std::move(environment)),
      container_(std::move(container)),
      objectPath_(JoinObjectPath(container_, key)),
      hash_(SdbmHash(objectPath_)),
      taskTimer_(environment_->GetConnectionContext()->GetTaskManager()),
      parallelWrites_(MaxParallelWrites(environment_)),
      permits_(MaxParallelWrites(environment_)),
      processIncomplete_(processIncomplete),
      truncateOnFirstWrite_(truncateOnFirstWrite != 0) {
  // Initialized here and destroyed in reverse order in the destructor, once no task can touch
  // them.
  Common::InitMutex(&bufferPoolMutex_);
  Common::InitMutex(&stateMutex_);
  Common::InitMutex(&uploadMutex_);
  Common::InitMutex(&readStreamMutex_);
  Common::InitMutex(&drainMutex_);
  fprintf(stderr, "SdbmHash('%s')=%llx\n", objectPath_.c_str(),
          static_cast<unsigned long long>(hash_));
}

RestFile::~RestFile() {
  // No reader is left: the stream's transfers must end before the stop
  // waits for them. Called without the lock, which nobody else can hold now.
  StopReadStreamLocked();
  // Waits for running tasks, so the mutexes below are destroyed only after no task can still lock
  // them.
  taskTimer_.Stop();
  Common::DestroyMutex(&drainMutex_);
  Common::DestroyMutex(&readStreamMutex_);
  Common::DestroyMutex(&uploadMutex_);
  Common::DestroyMutex(&stateMutex_);
  Common::DestroyMutex(&bufferPoolMutex_);
}

const ConnectionContext& RestFile::GetConnectionContext() const {
  return *environment_->GetConnectionContext();
}

uint64_t RestFile::GetSize() {
  Common::MutexLocker state(&stateMutex_);
  // The first call issues a HEAD, and its failure propagates. Later calls return the cached
  // logicalSize_.
  ReadPropertiesLocked();
  return logicalSize_;
}

void RestFile::ChangeLock(LockLevel, LockLevel) {}
void RestFile::Unlock(LockLevel) {}
void RestFile::RenewLock(LockLevel) {}
void RestFile::ApplySparse(const std::vector<SparseRange>&) {}

void RestFile::GetAllocInfo(uint64_t, uint64_t&, uint64_t&, std::vector<uint64_t>&) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

std::string RestFile::GetSwapContentContext() {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

void RestFile::SwapContent(const std::string&) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

// The default is empty, so unless the environment names a prefix, CreateChunkSetLocked makes each
// chunk set a container of its own.
std::string RestFile::GetChunkSetPrefix() { return std::string(); }

// --- Permits ---

void RestFile::TakeAllPermits() {
  // Held from here until GiveAllPermits, so that two drainers never each hold part of the permits.
  Common::LockMutex(&drainMutex_);
  uint32_t taken = 0;
  try {
    // Each Wait takes one permit. With permits_ 0 nothing is waited for and only the mutex is
    // held.
    for (; taken < permits_; ++taken) parallelWrites_.Wait();
  } catch (...) {
    // On failure, the permits already taken go back and the mutex is released, leaving nothing
    // held.
    if (taken) parallelWrites_.Signal(taken);
    Common::UnlockMutex(&drainMutex_);
    throw;
  }
}

bool RestFile::TryTakeAllPermits() {
  // Does not block: when another drainer holds the mutex, the result is false at once.
  if (pthread_mutex_trylock(&drainMutex_) != 0) return false;
  uint32_t taken = 0;
  try {
    for (; taken < permits_; ++taken) {
      // The loop stops at the first permit that Wait(0) does not grant.
      if (!parallelWrites_.Wait(0)) break;
    }
  } catch (...) {
    // A failed wait counts as busy: give back what was taken.
  }
  // Success keeps drainMutex_ and every permit held, and the caller must end with GiveAllPermits.
  if (taken == permits_) return true;
  // With permits_ 4 and 3 taken, those 3 are signalled back and the mutex is unlocked.
  if (taken) parallelWrites_.Signal(taken);
  Common::UnlockMutex(&drainMutex_);
  return false;
}

void RestFile::GiveAllPermits() {
  try {
    // A failed signal is only logged, so the mutex below is always unlocked.
    if (permits_) parallelWrites_.Signal(permits_);
  } catch (const Common::Error& error) {
    Common::LogError(Common::kTraceInfo, error);
  }
  Common::UnlockMutex(&drainMutex_);
}

bool RestFile::HasAppendStream() {
  Common::MutexLocker upload(&uploadMutex_);
  return chunkBuffer_ != nullptr;
}

// --- Properties and recovery ---

void RestFile::RefreshProperties() {
  Common::MutexLocker state(&stateMutex_);
  ReadPropertiesLocked();
}

std::shared_ptr<FileProperties> RestFile::GetProperties() {
  Common::MutexLocker state(&stateMutex_);
  ReadPropertiesLocked();
  return std::make_shared<FileProperties>(*properties_);
}

void RestFile::AdoptProperties(const BlobProperties& blob) {
  Common::MutexLocker state(&stateMutex_);
  // A record that is already loaded is kept, and `blob` is then ignored.
  if (!properties_) LoadPropertiesLocked(&blob);
}

void RestFile::ReadPropertiesLocked() {
  // Loads lazily. Afterwards properties_ is non-null, unless the load throws.
  if (!properties_) LoadPropertiesLocked(nullptr);
}

void RestFile::LoadPropertiesLocked(const BlobProperties* read) {
  try {
    const BlobProperties blob = read ? *read : RequestProperties(GetConnectionContext(), objectPath_);
    std::shared_ptr<FileProperties> record = FileProperties::FromBlobProperties(blob);
    // A mark naming the file's own chunk set would delete live chunks: it
    // can only come from an interrupted rename onto a copy of this file.
    if (!record->GetChunksToDelete().empty() && record->GetChunksToDelete() == record->GetChunks())
      record->SetChunksToDelete(std::string());
    properties_ = record;
    // Copied into atomics so that readers holding another mutex see the sizes.
    logicalSize_ = record->GetSize();
    physicalSize_ = record->GetPhysicalSize();
    chunkSize_ = record->GetChunkSize();
    // Runs after properties_ is set, and may throw. The catch below then resets the record, so a
    // failed recovery is attempted again.
    if (processIncomplete_) RecoverLocked(blob);
    // Cleared only when the load and the recovery have both succeeded.
    notExisting_ = false;
  } catch (const Common::Error& error) {
    // A load that failed half-way is tried again by the next caller.
    properties_.reset();
    if (error.Code() == Common::FileError::kNotFound.code) notExisting_ = true;
    throw;
  }
}

// --- Chunk layout over this file ---

RestFile::ChunkTarget RestFile::GetChunkAttributesToWriteLocked(uint64_t offset, uint64_t length) {
  // A copy, because CreateChunkSetLocked may replace the record's chunks below.
  std::string chunks = properties_->GetChunks();
  ChunkLayout::FileLayout layout{objectPath_, chunks, properties_->GetContentLength(),
                                 logicalSize_, chunkSize_};
  ChunkLayout::WritePlacement placement = ChunkLayout::GetChunkAttributesToWrite(layout, offset, length);
  ChunkTarget target;
  target.length = placement.length;
  // A write that falls in the head needs no chunk set, so none is created.
  if (placement.head) {
    target.objectPath = objectPath_;
    return target;
  }
  // The first write past the head creates the chunk set, and the layout takes its base so the
  // chunk name below is derived from it.
  if (chunks.empty()) {
    chunks = CreateChunkSetLocked();
    layout.chunks = chunks;
  }
  target.objectPath = ChunkLayout::GetChunkName(layout, offset);
  return target;
}

RestFile::ChunkTarget RestFile::GetChunkAttributesToReadLocked(uint64_t offset, uint64_t length,
                                                               uint64_t size) {
  std::string chunks = properties_->GetChunks();
  // Takes `size` rather than logicalSize_, so that reads while appending can reach bytes beyond
  // the recorded size.
  ChunkLayout::FileLayout layout{objectPath_, chunks, properties_->GetContentLength(), size,
                                 chunkSize_};
  ChunkLayout::ObjectSpan span = ChunkLayout::GetChunkAttributesToRead(layout, offset, length);
  return ChunkTarget{std::move(span.objectPath), span.offset, span.length};
}

std::string RestFile::CreateChunkSetLocked() {
  std::string name = ChunkLayout::MakeChunkSetName();
  std::string prefix = ToUtf8String(environment_->GetChunkStoragePrefix());
  if (prefix.empty()) prefix = GetChunkSetPrefix();
  std::string base = ChunkLayout::MakeChunkSetBase(prefix, name);
  // With no prefix, the base is a whole container and is created. Otherwise the environment is
  // told of the new set.
  if (prefix.empty())
    environment_->CreateContainer(base, true);
  else
    environment_->OnChunkSetCreated(base);
  // Only the in-memory record gets the base; nothing here writes it to the store.
  properties_->SetChunks(base);
  return base;
}

}  // namespace Network::Storage
