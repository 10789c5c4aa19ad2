// The lock journal of a mount, kept in the local lock directory.
//
// Each mount with a lock directory owns one journal file there, named
// <owner><GUID>.lockstorage, and holds it under an exclusive file lock for as
// long as the storage object lives. Lock and unlock events are appended to it
// as text records, one per line:
//
//   LOCK<TAB>1765712345678<TAB>some/file<TAB>lock-id<LF>
//   UNLOCK<TAB>1765712349999<TAB>some/file<TAB>lock-id<LF>
//
// (the timestamp is GetTickCount's millisecond clock). A record, its LF
// included, is at most 4095 bytes; readers take lines of up to 4096 bytes
// without their LF. Several mounts, in one process or in several, may share
// the directory: a journal whose lock can be taken belongs to a mount that is
// gone. Making a storage object reads the journals of the gone mounts of the
// same owner into a table of stale locks, and removes those not written for
// longer than the expiry.
//
//   std::shared_ptr<LockStorage> journal =
//       MakeLockStorage(std::move(lockDirectory), u"S3-account-", 600000);
//   Common::Error saved = journal->Lock("folder/file", "lock-id");
//   std::vector<std::string> stale = journal->GetLocks("folder/file");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"

class rio_dir;

namespace Network::Storage {

// Where lock events are recorded. Any thread may call; records are written
// whole and in call order. Both block on the local file system.
class LockJournal {
 public:
  // Appends ("LOCK", now, file, lockId). 0x40003 without writing when a name
  // holds a TAB, LF, CR or NUL (it would forge or cut records) or the record
  // would exceed 4095 bytes; the journal's write error otherwise.
  virtual Common::Error Lock(const std::string& file, const std::string& lockId) = 0;
  // Appends ("UNLOCK", now, file, lockId), with the errors of Lock.
  virtual Common::Error Unlock(const std::string& file, const std::string& lockId) = 0;
  virtual ~LockJournal() = default;
};

// A journal that also knows the locks that gone mounts still held.
class LockStorage : public LockJournal {
 public:
  // The stale lock ids of `file` that are younger than the expiry, in
  // bytewise order. Each file's stale locks are handed out once: the file is
  // forgotten afterwards. Any thread; does not block on files.
  virtual std::vector<std::string> GetLocks(const std::string& file) = 0;
};

// Reads the stale journals of `owner` in `lockDirectory` and creates and
// locks a new journal there; the directory is released before returning.
// A '/' in `owner` becomes '_' so that the journal stays in the directory.
// Throws Common::Error when the directory cannot be listed, the journal
// cannot be created or locked (the lock directory's or the journal's error),
// or no GUID can be made for its name (0x4000a). Problems with other
// journals are traced and passed over. Runs on the mounting thread.
std::shared_ptr<LockStorage> MakeLockStorage(std::unique_ptr<rio_dir> lockDirectory,
                                             const std::u16string& owner, uint64_t expiryMs);

}  // namespace Network::Storage
