// Writing one directory entry into a backup stream (backup_stream.h): the
// chunks every kind of directory can produce (1, 4, 5 and 6) and the helpers
// that write one chunk. The platform's "BKUP" handler adds its own chunks
// after these.
//
//   Common::Error result = CommonBackupFile(directory, identifier, request);
//
// Nothing here throws or keeps state: each function returns its failure, and
// the caller's objects carry no error afterwards that the result does not
// hold. One request runs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/include/file/backup_stream.h"

// Backs up the entry named by `entry` (the directory itself when null) with
// its data when it is a file and the request wants data. A failure is 0x40019
// "Error occurred while backing up." with the parameters "path" (the
// directory's full path) and "name" and the cause as its inner error; a
// missing entry gives the directory's own error unwrapped.
Common::Error CommonBackupFile(ri_dir& directory, file_identifier* entry,
                               const BkupRequest& request);

// Writes chunks 1, 4 (when `file` is given), 5 and 6 of one listing entry.
Common::Error CommonBackupFile(ri_file* file, i_dir::iterator* entry, const BkupRequest& request);

// Copies `file` into `chunk` in pieces of 16384 bytes, reporting the running
// total; an empty file still gives one empty buffer. A cancel gives 0x4000f.
Common::Error BackupPlainStream(ri_file& file, BackupChunkWriter& chunk,
                                const BkupRequest& request);

// ---- writing one chunk -------------------------------------------------------

// Opens a chunk; the writer's error when it refuses.
Common::Error BeginBackupChunk(BackupStreamWriter& writer, uint8_t type,
                               std::unique_ptr<BackupChunkWriter>& chunk);

// A buffer of at least `size` usable bytes; null when the chunk writer has
// none to give.
std::unique_ptr<BackupBuffer> AllocateBackupBuffer(BackupChunkWriter& chunk, uint64_t size);

// Hands `buffer` to the chunk; the chunk writer's error when it fails. A
// buffer the writer left is released on return.
Common::Error WriteBackupBuffer(BackupChunkWriter& chunk, std::unique_ptr<BackupBuffer> buffer);

// A chunk of one buffer holding `size` bytes from `payload`.
Common::Error WriteBackupChunk(BackupStreamWriter& writer, uint8_t type, const void* payload,
                               size_t size);
