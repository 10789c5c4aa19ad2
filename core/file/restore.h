// Recreating one directory entry from a backup stream (backup_stream.h).
//
//   RestoreHelpers::CommonRestoreChunkProcessor processor(directory, u"name");
//   Common::Error result = processor.DoRestore(request);
//   // destroying the processor removes a half-made entry after a failure
//
// The processor takes the chunks one at a time; the RestoreTarget records
// what has been created so far. The first chunk that creates something fixes
// the entry's kind: a later chunk that asks for another kind is 0x4000d "The
// file is corrupted.", and after any failure the entry made so far is removed
// again when the processor goes (a directory stays). Lengths read from the
// stream are checked against the limits of backup_stream.h before anything
// is allocated for them.
//
// A processor serves one request on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/include/file/backup_stream.h"

namespace RestoreHelpers {

// The 20-byte head of a record of chunk 2: u32 stream id, u32 attributes,
// u64 data size, u32 name size, then the name and the data.
struct NtStreamHeader {
  uint32_t id = 0;
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint32_t nameSize = 0;
};
inline constexpr uint32_t kNtStreamHeaderSize = 20;
inline constexpr uint32_t kNtStreamData = 1;
inline constexpr uint32_t kNtStreamSparseBlock = 9;

// What the restore wants made: a kind of the entry header (dir.h) with what
// that kind needs.
struct Creation {
  int32_t kind = kEntryRegularFile;
  uint32_t mode = 0;   // device nodes, FIFOs, sockets
  uint32_t major = 0;  // devices
  uint32_t minor = 0;
  const char16_t* linkTarget = nullptr;  // symbolic links
};

// The record of what has been created, with the restore's pending error.
class RestoreTarget : public file_object {
 public:
  static constexpr int32_t kNothing = -1;

  RestoreTarget(o_dir& directory, std::u16string name);
  // Closes the created file; with an error pending removes whatever was
  // created, unless it is a directory.
  ~RestoreTarget() override;

  // Creates the entry as `what` asks unless it exists already as that kind;
  // another kind already made is 0x4000d. An existing directory counts as
  // made for a directory, but nothing else that exists does. The kind is
  // recorded only after the creation succeeded. True when no error is
  // pending afterwards.
  bool MayCreate(const Creation& what);

  int32_t Kind() const { return kind_; }
  o_dir& Directory() const { return directory_; }
  const char16_t* Name() const { return name_.c_str(); }
  // The created regular file, null for every other kind.
  ro_file* File() const { return file_.get(); }

 protected:
  // Creates or empties the regular file; null with the error pending in the
  // directory. The default asks the directory's CreateO.
  virtual ro_file* CreateFile();

 private:
  // The directory's pending error, taken; `accepted` is dropped.
  Common::Error DirectoryError();
  bool ExistsAsDirectory();

  int32_t kind_ = kNothing;
  o_dir& directory_;
  std::u16string name_;
  std::unique_ptr<ro_file> file_;
};

class RestoreChunkProcessor {
 public:
  virtual ~RestoreChunkProcessor() = default;
  // What one chunk means for the entry. `chunk` stays the caller's.
  virtual Common::Error ProcessChunk(uint8_t type, i_file& chunk, const RstrRequest& request) = 0;
  // Reads the whole stream and finishes the entry.
  virtual Common::Error DoRestore(const RstrRequest& request) = 0;
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
 public:
  CommonRestoreChunkProcessor(o_dir& directory, std::u16string name);
  ~CommonRestoreChunkProcessor() override;

  // Chunks 1 to 6; 7 and above are left to a platform's processor.
  Common::Error ProcessChunk(uint8_t type, i_file& chunk, const RstrRequest& request) override;
  // Chunks until the end, the first error or a cancel (0x4000f, returned at
  // once); then an empty file when nothing was made, the DOS attributes, the
  // times, the owner and the mode. 0x4000e left at the end is returned as
  // 0x4001a "Error occurred while recovering." holding it.
  Common::Error DoRestore(const RstrRequest& request) override;
  // One record of chunk 2 that the processor handles itself; 0x4000e leaves
  // it to RestoreWindowsStream, as this one does with every record.
  virtual Common::Error ProcessWinntStream(i_file& chunk, const NtStreamHeader& header,
                                           BackupProgress* progress);

  RestoreTarget& Target() { return *target_; }

 protected:
  // For a platform that makes its files its own way.
  explicit CommonRestoreChunkProcessor(std::unique_ptr<RestoreTarget> target);

 private:
  Common::Error ProcessDataChunk(uint8_t type, i_file& chunk, const RstrRequest& request);
  Common::Error ProcessEntryHeader(i_file& chunk);
  void Finish(const RstrRequest& request);
  void RestoreOwnerAndMode();

  uint64_t modificationTime_ = 0;        // 0: none
  uint64_t creationTime_ = 0;            // 0: none
  uint32_t dosAttributes_ = 0xFFFFFFFF;  // none
  // The entry header as read; size 0 until one was.
  uint32_t headerSize_ = 0;
  uint32_t headerType_ = 0;
  uint32_t owner_ = 0;
  uint32_t group_ = 0;
  uint32_t mode_ = 0;
  std::unique_ptr<RestoreTarget> target_;
};

// Whether a failure to set the owner or permissions may be ignored: 2 when
// there is no progress object, otherwise its answer to 0x40023.
int Ask4SecurityWriting(const RstrRequest& request);

// Sets the times of the target unless it holds an error: a zero modification
// time takes the creation time, a zero access time the modification time.
void RestoreTimes(RestoreTarget& target, uint64_t modification, uint64_t creation, uint64_t access);

// Copies chunk 4 into `file` until the chunk ends or `limit` bytes are in,
// reporting each piece.
Common::Error RestorePlainStream(i_file& chunk, ro_file& file, uint64_t limit,
                                 BackupProgress* progress);

// Writes the data and sparse-block records of chunk 2 into `file`, leaving
// holes between blocks; records of other streams are skipped. Blocks must
// come in ascending order.
Common::Error RestoreWindowsStream(CommonRestoreChunkProcessor& processor, i_file& chunk,
                                   ro_file& file, BackupProgress* progress);

}  // namespace RestoreHelpers
