// Network::Storage::RestFile: one append-only file of the object store, kept
// as a head object (the first bytes and all metadata) and chunk objects (the
// later bytes, one object per chunk-size stretch), with its metadata in a
// FileProperties record.
//
//   std::shared_ptr<RestFile> file = environment->CreateFileObject(c, k, 0, true);
//   file->Append(data, n);     // collects in a chunk buffer; full buffers are
//                              // uploaded on the storage task manager
//   file->Flush();             // waits for the uploads, writes the tail and
//                              // records the size in the head's metadata
//   file->Read(0, out, n, done, 0);
//   file->AbortIncompleteOperations();   // unflushed bytes are dropped
//
// A dialect derives from it and supplies the six provider hooks at the end
// of the virtual table. Hooks run on the thread of the file operation that
// calls them, which may be a worker of the storage task manager (uploads,
// size refreshes); a derived class whose hooks touch its own members calls
// AbortIncompleteOperations in its destructor, so that no task runs a hook
// of a half-destroyed object.
//
// Threads:
// - Append, Flush and AbortIncompleteOperations: one at a time (the caller's
//   per-object queue). Append blocks only for a free upload permit (or, with
//   MaxParallelWrites 0, for the PUT); Flush blocks until every upload and
//   the tail are stored.
// - Read, GetSize, StartSequentialRead: any thread, also while appending.
// - Remove, Rename, Truncate, CreateEmptyFile: any thread; they hold the
//   state mutex across their requests.
// - Uploads, read-ahead transfers and the periodic size refresh run on the
//   process-wide storage task manager.
// Lock order: drain mutex, then upload mutex, then read-stream mutex, then
// state mutex.
//
// Failures are thrown as Common::Error. An upload failure is kept as the
// pending error: every later Append and Flush fails with it, for the life of
// the object.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/semaphore.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/task_timer.h"

namespace Network::Storage {

class BlobProperties;
struct ChunkBuffer;
class ConnectionContext;
class FileProperties;
class Request;
class ResponseReceiver;
class RestEnvironment;
class SequentialResponse;

class RestFile : public File {
 public:
  using ChunkBuffer = Network::Storage::ChunkBuffer;

  // `truncateOnFirstWrite` non-zero rewrites the file from offset 0 at its
  // first write; `processIncomplete` finishes an interrupted removal or
  // rename and deletes a stale chunk set when the properties are read.
  // Writes the line "SdbmHash('<object path>')=<hash>" to standard error.
  RestFile(std::shared_ptr<RestEnvironment> environment, std::string container, std::string key,
           uint8_t truncateOnFirstWrite, bool processIncomplete);
  // Stops the task timer (waits for running tasks); does not flush.
  ~RestFile() override;

  RestFile(const RestFile&) = delete;
  RestFile& operator=(const RestFile&) = delete;

  // --- Network::Storage::File ---
  // Loads the properties once; the logical size as last recorded.
  uint64_t GetSize() override;
  // The stored files of this system keep no locks: these do nothing.
  void ChangeLock(LockLevel oldLevel, LockLevel newLevel) override;
  void Unlock(LockLevel oldLevel) override;
  void RenewLock(LockLevel level) override;
  // Ends an active read-ahead stream and, with MaxParallelReads above 0,
  // opens one at `offset` with a window of `length`.
  void StartSequentialRead(uint64_t offset, uint64_t length) override;
  // Ranged GETs of the head and chunk objects. A handle reads only the file
  // it opened: a missing head fails with 0x40011, and a head that is another
  // file's (HeadIdentity) or a chunk missing below the size fails with
  // 0x40026 "The file has changed.", both naming the path. While appending,
  // every appended byte: those of chunks stored since the size was last
  // recorded and those still in the chunk buffer; when an upload failed,
  // bytes it lost fail the read with that upload's error.
  void Read(uint64_t offset, void* buffer, uint64_t length, uint64_t& done,
            uint32_t flag) override;
  void Append(const void* data, uint64_t length) override;
  void Flush() override;
  // Accepts the ranges and does nothing with them.
  void ApplySparse(const std::vector<SparseRange>& ranges) override;
  // These three fail with 0x4000e "The operation is not supported.".
  void GetAllocInfo(uint64_t offset, uint64_t& block, uint64_t& unit,
                    std::vector<uint64_t>& values) override;
  std::string GetSwapContentContext() override;
  void SwapContent(const std::string& context) override;

  // --- Dialect hooks ---
  // Turns `request`, a PUT without body on the head object, into a rewrite
  // of the object's metadata in place (the caller adds every metadata
  // header). `etag` is the head's entity tag as last seen.
  virtual void PrepareMetadataUpdateRequest(Request& request, const std::string& sourcePath,
                                            const std::string& etag) = 0;
  // A hook on the body-less PUT that creates an empty head object; the store
  // must answer 412 when the object already exists.
  virtual void PrepareCreateRequest(Request& request) = 0;
  // A hook on every data PUT (head and chunks).
  virtual void PrepareUploadRequest(Request& request) = 0;
  // Deletes the chunk objects of the chunk set at `container`/`keyPrefix`:
  // those a listing of the set finds, so that neither the memory nor the
  // requests it takes depend on the size a head claims. With an empty
  // `keyPrefix` the set is a container of its own and the container goes
  // too, unless other objects keep it. Chunks already gone are no error.
  virtual void DeleteChunkSet(const std::string& container, const std::string& keyPrefix) = 0;
  // Where new chunk sets go when the environment names no chunk storage
  // prefix; empty: each set is a container of its own.
  virtual std::string GetChunkSetPrefix();
  // Copies the head object to `target` (container/key) with `properties` as
  // its metadata. When an object exists there: with `replace` its chunk set
  // becomes `properties`' chunks-to-delete mark, without it the copy fails
  // with 0x40013; a chunk set equal to `properties`' own is never put in
  // that mark (a repeated rename finds its own earlier copy there). `etag`
  // receives the new head's entity tag.
  virtual void CopyToTarget(FileProperties& properties, const std::string& target, bool replace,
                            std::string& etag) = 0;

  // --- Rename, removal and recovery; any thread ---
  // Loads the properties (with the recovery when the file was made with
  // `processIncomplete`) unless they are loaded; under the state mutex.
  void RefreshProperties();
  // RefreshProperties from `blob`, the answer of a HEAD of this file that
  // the caller has just had, rather than from a HEAD of its own.
  void AdoptProperties(const BlobProperties& blob);
  // RefreshProperties, then a copy of the record.
  std::shared_ptr<FileProperties> GetProperties();
  // Removes the head and the chunk set. A file with a chunk set is first
  // marked as to be deleted, so that an interrupted removal is finished by
  // the next open. A head whose sizes cannot be read (0x4000d, 0x2820003)
  // is removed all the same.
  void Remove();
  // Moves the file to `container`/`key` by a copy of the head; the chunks
  // stay where they are. A target that exists is replaced and its chunk set
  // deleted. The source head names the target and the rename's id before
  // the copy, and the copy names the source and the id, so that an
  // interrupted rename is finished by the next open with recovery of either
  // name: the new name keeps the file, the old one is removed (its head
  // alone) and reported absent.
  void Rename(const std::string& container, const std::string& key);
  // A body-less head with default chunk size. False when the store reports
  // that the object exists. Fails with 0x40011 when the folder is missing.
  bool CreateEmptyFile();
  // Empties the file; its chunk set is deleted.
  void Truncate();
  // Fails with 0x40011 unless the folder holding the file exists.
  void EnsureBaseFolderExists();
  // Deletes the chunk set at `base` ("container/prefix" or a container name);
  // a set already gone is no error. A base whose last segment (or, alone,
  // its container) is not a chunk set's name (a lower-case GUID text) is
  // not one this system made, and a set whose listing or deletion the store
  // answers with 400, 403, 404 or 301 (a bucket name it rejects, another
  // owner's bucket, a missing one, one elsewhere) cannot hold this file's
  // chunks: for both nothing is deleted and a trace line is written. Other
  // failures (408, 429, 5xx, transport) propagate.
  void DeleteChunkSetByPath(const std::string& base);
  // Deletes the chunk set `base` recorded as to be deleted, whatever objects
  // it still holds, then drops the mark from the record. True when the set
  // is gone; false when a failure, traced, leaves the mark for a later
  // attempt.
  bool DeleteStaleChunks(const std::string& base);
  // Another file of the same environment; `path` is "container/key".
  // Fails with 0x40011 when it holds no '/'. Its properties are not read.
  std::shared_ptr<RestFile> OpenAuxiliaryFile(const std::string& path, bool processIncomplete);
  // For a file made with `processIncomplete` that is only read (a stat, an
  // open for reading): its recovery answers as the interrupted removal or
  // rename it finds would leave the name once finished (absent, or there),
  // but changes nothing in the store, except the leftover source head of a
  // rename an earlier build made (EndEarlierBuildsRenameLocked); finishing
  // is left to a call that changes the name. Called before the properties
  // are first read.
  void LeaveRecoveryToWriters();

  // --- Writing, steps of Append and Flush ---
  // Gives the file up: stops read-ahead, waits for the uploads, cancels the
  // size refresh and drops unflushed bytes (with a trace line). Called by
  // the owner's last release. Afterwards no task of this file runs.
  void AbortIncompleteOperations();

  const std::string& GetContainerName() const { return container_; }
  const std::string& GetObjectPath() const { return objectPath_; }
  const std::shared_ptr<RestEnvironment>& GetEnvironment() const { return environment_; }
  const ConnectionContext& GetConnectionContext() const;

 protected:
  // Throws the pending upload error; with no append stream, reads the
  // properties and creates, truncates or re-reads the file for appending.
  void PrepareForWrite();
  void CreateAppendStream();
  // Uploads the chunk buffer when it holds the current fill.
  void FlushChunkBuffer();
  // The upload task of one full buffer; keeps any failure as pending.
  void UploadChunk(std::shared_ptr<ChunkBuffer> buffer);
  // One PUT of the object that starts at `offset`. Before the head is
  // replaced, it is read (CheckHeadUnchangedLocked).
  void WriteChunk(uint64_t offset, const uint8_t* data, uint64_t length);
  // Fails with 0x40011 when the head this file wrote or read last is gone,
  // with 0x40026 when another head holds the name (another entity tag, or
  // another chunk set), both naming the path. Nothing when no head was
  // recorded. State mutex held.
  void CheckHeadUnchangedLocked();
  // Writes the buffer and records its end as the size; upload mutex held.
  void WriteTailLocked();
  void UpdateSizeMetadata(uint64_t size, uint64_t physicalSize);
  // Puts `properties` with the given sizes on `request`, executes it, and
  // only then adopts the record and the sizes. A head rewrite refused on its
  // entity-tag condition (another mount removed or replaced the file since
  // this handle wrote it) fails with 0x40026, one whose head is gone with
  // 0x40011, both naming the path; the record stays as it was.
  void ProcessRequestWithActualSize(uint64_t size, uint64_t physicalSize,
                                    std::shared_ptr<FileProperties> properties, Request& request);
  void ScheduleMetadataUpdate(int64_t delayMs);
  void PeriodicMetadataUpdate();

  // --- Reading ---
  // `size` is where the readable bytes end for these steps: the recorded
  // size, or while appending the end of what the store holds. The caller has
  // cut [offset, offset + length) to it.
  // A read whose end lies past the recorded size while an append stream
  // exists: waits for the uploads in flight, then serves the store's bytes
  // and the chunk buffer's.
  void ReadWhileAppending(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& done,
                          uint32_t flag);
  void ReadRange(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& done, uint32_t flag,
                 uint64_t size);
  // Read-stream mutex held. False when the stream cannot serve this read.
  bool ReadSequentialLocked(uint64_t& offset, uint8_t*& buffer, uint64_t& remaining,
                            uint64_t& done, uint64_t size);
  // Schedules a GET from `offset` of up to `length` bytes, at most
  // SequentialResponse::kMaxQueuedBytes and no further than the end of the
  // object holding `offset`; null when nothing lies there. Any thread.
  std::shared_ptr<SequentialResponse> StartReadAhead(uint64_t offset, uint64_t length);
  // Read-stream mutex held. Every transfer dropped is told to stop, so none
  // goes on fetching for a reader that is gone.
  void StopReadStreamLocked();
  void DropFrontTransferLocked();
  void ReadDirect(uint64_t offset, uint8_t* buffer, uint64_t length, uint64_t& done,
                  uint64_t size);
  // What the head this handle read or wrote last says of the file, taken
  // before a GET of the head so that its answer can be told to be another
  // file's: the chunk set the head names (empty while the recorded bytes all
  // lie in the head: another mount's appends may add a set, and one this
  // handle made is not recorded yet) and the recorded size, which appends to
  // the same file never make smaller.
  struct HeadIdentity {
    std::string chunks;
    uint64_t size = 0;
  };
  // State mutex held.
  HeadIdentity GetHeadIdentityLocked() const;
  // A GET of `length` bytes at `offsetInside` of `objectPath`. Before any
  // byte reaches `receiver` (a streaming reader, the caller's buffer), the
  // answer must bring exactly the bytes asked for (a 206 whose Content-Range
  // names them, or a 200 for a range from the object's first byte): any
  // other fails with 0x4000d and is not asked again. `identity` is checked
  // too when the object is the head (a head naming another chunk set, or
  // recording a smaller size, is another file's: 0x40026).
  void ReadFromChunk(const std::string& objectPath, uint64_t offsetInside, uint64_t length,
                     ResponseReceiver& receiver, const std::shared_ptr<ResponseReceiver>& owner,
                     const HeadIdentity& identity);

  // --- Properties; state mutex held ---
  void ReadPropertiesLocked();

 private:
  // Makes the record from `read`, or from a HEAD when it is null, and
  // recovers.
  void LoadPropertiesLocked(const BlobProperties* read);
  // Holds every upload permit for its scope: no upload is in flight.
  class PermitDrain {
   public:
    explicit PermitDrain(RestFile& file) : file_(file) { file_.TakeAllPermits(); }
    ~PermitDrain() { file_.GiveAllPermits(); }
    PermitDrain(const PermitDrain&) = delete;
    PermitDrain& operator=(const PermitDrain&) = delete;

   private:
    RestFile& file_;
  };

  // Chunk layout over this file's state; state mutex held.
  struct ChunkTarget {
    std::string objectPath;
    uint64_t offsetInside = 0;
    uint64_t length = 0;
  };
  ChunkTarget GetChunkAttributesToWriteLocked(uint64_t offset, uint64_t length);
  // `size`: where the readable bytes end (the recorded size, or beyond it
  // while appending).
  ChunkTarget GetChunkAttributesToReadLocked(uint64_t offset, uint64_t length, uint64_t size);
  std::string CreateChunkSetLocked();
  void RemoveLocked();
  // The steps of Rename once the store has answered its copy: the source
  // head goes (while it is the one marked, `sourceETag`), then the target's
  // marks and the replaced file's chunk set.
  void FinishRenameLocked(const std::string& target, const std::string& etag,
                          const std::string& sourceETag, FileProperties& destination);
  // Finishes what the marks of the head just read say: a stale chunk set, an
  // interrupted removal (throws 0x40011), either side of an interrupted
  // rename (the source side throws 0x40011 when the target holds the file).
  // Every look at the other name comes first: when one cannot tell (the
  // store refused it or its answer was lost) its error propagates and
  // nothing has been changed. Marks whose work is done leave the store in
  // one metadata write. Without writes (LeaveRecoveryToWriters) it only
  // throws 0x40011 where the finished work would, looks at the other name
  // only where that tells what this name holds, and ends nothing but a
  // rename of an earlier build (EndEarlierBuildsRenameLocked).
  void RecoverLocked(const BlobProperties& blob);
  // Whether the head at `other` (container/key) carries `markKey` = this
  // file's object path and `operationId`, or, when `sharedChunks` is given,
  // names that chunk set (with kSame: and records this file's size): the
  // other half of one rename; `etag`, when given, then receives that head's
  // entity tag.
  // State mutex held. False only when the store answers that no object is
  // there (404); any other failure propagates, as nothing can be told from
  // it.
  enum class PartnerSize { kAny, kSame };
  // For a reader of the target of an interrupted rename, read as `blob`:
  // when the `source` head is one that builds before the source was marked
  // left (no marks, this chunk set, this size) and this head, read again,
  // is still the target of `operationId`, deletes that head alone, while it
  // is the one just read. The only change a reader makes: otherwise a
  // removal of the source would take this file's chunks. Changes nothing
  // on any doubt, and swallows every error, as this name reads the same
  // either way. State mutex held.
  void EndEarlierBuildsRenameLocked(const BlobProperties& blob, const std::string& source,
                                    const std::string& operationId);
  bool IsRenamePartner(const std::string& other, const char* markKey,
                       const std::string& operationId, const std::string& sharedChunks,
                       PartnerSize size, std::string* etag = nullptr);
  // DELETE of a head without its chunks, only while it is the head with
  // `etag` (when given); a head already gone is no error. False when the
  // store answers that another head holds the name now.
  bool DeleteHeadOnly(const std::string& path, const std::string& etag);
  // Reads this file's head again right before it is deleted: the DELETE
  // that follows is only sent while the head still carries `markKey` =
  // `mark` and `operationId`, and only while its entity tag is the one read.
  // False when another head holds the name now.
  bool DeleteOwnHeadIfStill(const char* markKey, const std::string& mark,
                            const std::string& operationId);
  // Rewrites the head's metadata in place from `record`, sizes included.
  void RewriteMetadataLocked(std::shared_ptr<FileProperties> record);
  void ThrowPendingErrorLocked();
  bool HasAppendStream();

  // Permits: each upload in flight holds one; taking all of them (one
  // caller at a time, under the drain mutex) waits for every upload.
  void TakeAllPermits();
  bool TryTakeAllPermits();
  void GiveAllPermits();

  std::shared_ptr<RestEnvironment> environment_;
  std::string container_;
  std::string objectPath_;
  uint64_t hash_ = 0;  // of the object path, for the standard-error lines

  mutable pthread_mutex_t bufferPoolMutex_;
  mutable pthread_mutex_t stateMutex_;
  mutable pthread_mutex_t uploadMutex_;
  mutable pthread_mutex_t readStreamMutex_;
  // Whoever takes all permits holds this while doing so, so that two such
  // callers never each hold a part of them.
  mutable pthread_mutex_t drainMutex_;

  TaskTimer taskTimer_;
  Common::Semaphore parallelWrites_;

  // Guarded by stateMutex_: the record, the sizes and the layout choices.
  std::shared_ptr<FileProperties> properties_;
  // Guarded by uploadMutex_: the buffer being filled (null while no append
  // stream exists), its fill and the pending upload error.
  std::shared_ptr<ChunkBuffer> chunkBuffer_;
  // Guarded by bufferPoolMutex_: spare buffers handed back by uploads.
  std::vector<std::shared_ptr<ChunkBuffer>> bufferPool_;
  // Guarded by readStreamMutex_: the transfers in file order and the window.
  std::deque<std::shared_ptr<SequentialResponse>> readAhead_;
  Common::Error pendingError_;  // uploadMutex_
  uint64_t streamPosition_ = 0;  // readStreamMutex_
  uint64_t nextFetchOffset_ = 0;  // readStreamMutex_
  uint64_t windowLength_ = 0;     // readStreamMutex_
  // Written under stateMutex_; read also by readers holding another mutex.
  std::atomic<uint64_t> logicalSize_{0};
  std::atomic<uint64_t> physicalSize_{0};
  std::atomic<uint32_t> chunkSize_{0};
  uint64_t currentFill_ = 0;  // uploadMutex_
  const uint32_t permits_;
  bool notExisting_ = false;  // stateMutex_
  const bool processIncomplete_;
  // Cleared before the first read by LeaveRecoveryToWriters.
  bool recoveryWrites_ = true;  // stateMutex_
  bool truncateOnFirstWrite_;  // stateMutex_
  // Set first thing by AbortIncompleteOperations: the refresh stops
  // rescheduling itself and nothing new is started.
  std::atomic<bool> closing_{false};
};

}  // namespace Network::Storage
