// The backup stream: one directory entry, with everything the file system
// knows about it, as a sequence of typed chunks, and the "BKUP" and "RSTR"
// control requests of a directory that write and read such a stream.
//
//   backup_request backup;
//   backup.request = {&writer, &progress, 0, identifier};  // null: the directory
//   directory.IOCTL(backup.header);
//   Common::Error result = directory.TakeError();
//
//   restore_request restore;
//   restore.request = {&reader, nullptr, 0, u"new-name"};
//   directory.IOCTL(restore.header);
//
// The requester supplies the stream: a BackupStreamWriter that opens chunks
// and lays them out in bytes, or a BackupStreamReader that hands them back.
// How chunks are framed is the requester's business; only their payloads are
// fixed here. Numbers in payloads are in the machine's byte order and times
// are milliseconds since 1970-01-01 UTC.
//
// A backup produces, in this order: 1, 4 (files only), 5 (when a time is
// known), 6, then 7 and 8 (when the inode flags are not 0). None of these
// objects is shared between threads: one request works on its own writer or
// reader, and the family's rules (file_object.h) apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/include/file/dir.h"

// ---- chunk types -------------------------------------------------------------

inline constexpr uint8_t kChunkDosAttributes = 1;  // u32
inline constexpr uint8_t kChunkWinntStream = 2;    // stream records, read only
inline constexpr uint8_t kChunkSecurity = 3;       // a security descriptor, read only
inline constexpr uint8_t kChunkData = 4;           // the file's bytes
inline constexpr uint8_t kChunkTimes = 5;          // u64 modification, u64 creation
inline constexpr uint8_t kChunkEntryHeader = 6;    // the entry header below
inline constexpr uint8_t kChunkXattrs = 7;         // extended-attribute records
inline constexpr uint8_t kChunkInodeFlags = 8;     // u32, ignored on restore

// ---- the entry header (chunk 6) ------------------------------------------------
//
// u32 size, u32 entry type (dir.h), u32 owner, u32 group, u32 mode (the whole
// st_mode for local entries); devices add u32 major and u32 minor (size 28);
// a symbolic link adds u16 n and its target as n UTF-16 units and a NUL unit
// (size 24 + 2n); every other entry stops there (size 20).
inline constexpr uint32_t kEntryHeaderSize = 20;
inline constexpr uint32_t kDeviceHeaderSize = 28;
inline constexpr uint32_t kMaxLinkTargetUnits = 4096;
inline constexpr uint32_t kMaxEntryHeaderSize = kEntryHeaderSize + 2 + 2 * kMaxLinkTargetUnits + 2;

constexpr uint32_t LinkHeaderSize(uint32_t units) { return 24 + 2 * units; }

// ---- extended-attribute records (chunk 7) --------------------------------------
//
// u16 name length L counting the name's NUL, u64 value length V, then the
// name with its NUL and the value's bytes. A restore refuses longer names
// and values than the system can hold.
inline constexpr uint32_t kXattrRecordHeaderSize = 10;
inline constexpr uint32_t kMaxXattrNameLength = 256;  // L
inline constexpr uint64_t kMaxXattrValueLength = 65536;

// ---- the requester's objects -----------------------------------------------------

// A piece of chunk payload. `length` is the usable size when allocated and is
// set by the producer to the bytes filled before it is written; the usable
// area starts `offset` bytes into `data`.
class BackupBuffer {
 public:
  virtual ~BackupBuffer() = default;
  uint8_t* Usable() const { return data + offset; }

  uint8_t* data = nullptr;
  uint64_t length = 0;
  uint64_t offset = 0;
};

class BackupBufferAllocator {
 public:
  // A new buffer of `size` usable bytes; null when none can be had.
  virtual std::unique_ptr<BackupBuffer> AllocateBuffer(uint64_t size) = 0;
  virtual ~BackupBufferAllocator() = default;
};

// One open chunk; deleting it ends the chunk. Failures are pending errors.
class BackupChunkWriter : public virtual file_object, public BackupBufferAllocator {
 public:
  ~BackupChunkWriter() override = default;
  // A slot that this system leaves unused.
  virtual void Reserved1() {}
  // Appends `buffer` to the chunk. The writer may take the buffer (leaving
  // the pointer null); a buffer still held afterwards is released by the
  // caller.
  virtual void Write(std::unique_ptr<BackupBuffer>& buffer) = 0;
};

class BackupStreamWriter : public virtual file_object {
 public:
  // Opens the next chunk, owned by the caller; null on failure, with the
  // error pending in the writer.
  virtual BackupChunkWriter* BeginChunk(uint8_t type) = 0;
};

class BackupStreamReader : public virtual file_object {
 public:
  // The next chunk as a readable object, owned by the caller, whose reads
  // deliver its payload and then 0 bytes; `*type` receives its type. Null at
  // the end of the stream, or on failure with the error pending here.
  virtual i_file* NextChunk(uint8_t* type) = 0;
};

// Optional progress reports and questions; called on the requesting thread.
class BackupProgress {
 public:
  virtual ~BackupProgress() = default;
  // Bytes copied: the running total in a backup, the last piece in a restore.
  virtual void Progress(uint64_t bytes) = 0;
  virtual bool IsCanceled() = 0;
  // Asked by a restore whether `question` may be ignored: 2 ignores it,
  // anything else keeps it.
  virtual int Ask(const Common::Error& question, const std::u16string& answerText) = 0;
};

// ---- the control requests ---------------------------------------------------------

inline constexpr uint32_t kBackupWithoutData = 4;    // leave out chunk 4
inline constexpr uint32_t kBackupDataOnly = 8;       // leave out chunks 1, 5 and 6
inline constexpr uint32_t kRestoreWithoutTimes = 2;  // skip chunk 5

// The fields of "BKUP" after its code.
struct BkupRequest {
  BackupStreamWriter* writer = nullptr;
  BackupProgress* progress = nullptr;  // optional
  uint32_t flags = 0;
  file_identifier* entry = nullptr;  // null: the directory itself
};

// The fields of "RSTR" after its code.
struct RstrRequest {
  BackupStreamReader* reader = nullptr;
  BackupProgress* progress = nullptr;  // optional
  uint32_t flags = 0;
  const char16_t* name = nullptr;  // the entry to create in the directory
};

// "BKUP": the entry written into the writer; the result is the directory's
// pending error afterwards.
struct backup_request {
  ioctl_request header{kIoctlBackup};
  BkupRequest request;
};

// "RSTR": the entry recreated from the reader; the result is the directory's
// pending error afterwards.
struct restore_request {
  ioctl_request header{kIoctlRestore};
  RstrRequest request;
};

static_assert(std::is_standard_layout_v<backup_request>);
static_assert(offsetof(backup_request, request) + offsetof(BkupRequest, writer) == 8);
static_assert(offsetof(backup_request, request) + offsetof(BkupRequest, progress) == 16);
static_assert(offsetof(backup_request, request) + offsetof(BkupRequest, flags) == 24);
static_assert(offsetof(backup_request, request) + offsetof(BkupRequest, entry) == 32);
static_assert(std::is_standard_layout_v<restore_request>);
static_assert(offsetof(restore_request, request) + offsetof(RstrRequest, reader) == 8);
static_assert(offsetof(restore_request, request) + offsetof(RstrRequest, progress) == 16);
static_assert(offsetof(restore_request, request) + offsetof(RstrRequest, flags) == 24);
static_assert(offsetof(restore_request, request) + offsetof(RstrRequest, name) == 32);
