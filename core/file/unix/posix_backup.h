// The "BKUP" and "RSTR" requests of posix_dir (backup_stream.h): one local
// entry written into a backup stream with its extended attributes and inode
// flags, or recreated from one.
//
//   posix_dir::IOCTL:  SetError(PosixBackupEntry(*this, backup.request));
//
// Each runs on the requesting thread and works only on the request's own
// objects; the directory's pending error is replaced as its other
// operations replace it.
#pragma once

#include "core/common/error.h"
#include "core/file/unix/posix_dir.h"
#include "core/include/file/backup_stream.h"

// Chunks 1, 4, 5 and 6 of the entry (the directory itself when the request
// names none), then chunk 7 with its extended attributes (empty when they
// cannot be listed) and, for a file or a directory with inode flags, chunk 8.
Common::Error PosixBackupEntry(posix_dir& directory, const BkupRequest& request);

// Recreates the entry `name` of `directory` from the request's stream. The
// name must be one plain entry name: empty, ".", ".." and names holding '/'
// are 0x4001f. A regular file is never written through a symbolic link, and a
// failed restore removes what it made (a directory stays).
Common::Error PosixRestoreEntry(posix_dir& directory, const char16_t* name,
                                const RstrRequest& request);
