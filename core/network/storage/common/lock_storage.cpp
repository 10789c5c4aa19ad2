// The file-based lock journal: its record format, the start-up scan of the
// journals that gone mounts left behind, and the journal of this mount.
#include "core/network/storage/common/lock_storage.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/guid.h"
#include "core/common/number_parse.h"
#include "core/common/string_split.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/include/file/dir.h"
#include "core/network/storage/common/task.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/lock_storage");

namespace Network::Storage {
namespace {

using Common::Error;
using Common::FormatError;
using Common::MakeError;
namespace FileError = Common::FileError;

// File name -> lock id -> timestamp in ms; both ordered bytewise.
using LockTable = std::map<std::string, std::map<std::string, int64_t>>;

// A record is formatted into this buffer; with its LF it fits in one byte
// less.
constexpr size_t kRecordBufferBytes = 4096;
// The longest line a reader keeps, its LF not counted.
constexpr size_t kLongestLine = 4096;
constexpr size_t kReadBlockBytes = 65536;
constexpr size_t kGuidLength = 36;

// How names appear in the trace: each UTF-16 unit cut to its low byte.
std::string LowBytes(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

// now - expiry; the earliest time when the expiry reaches back beyond what
// the clock can say, so that nothing counts as expired then.
int64_t ExpiryThreshold(int64_t now, uint64_t expiryMs) {
  int64_t threshold;
  if (expiryMs > static_cast<uint64_t>(INT64_MAX) ||
      __builtin_sub_overflow(now, static_cast<int64_t>(expiryMs), &threshold)) {
    return INT64_MIN;
  }
  return threshold;
}

// A TAB or LF would split the field and let a caller's name forge a record
// of its own, a CR would end the line for some readers, and a NUL would cut
// the field short.
bool IsRecordField(const std::string& text) {
  return text.find_first_of(std::string_view("\t\n\r\0", 4)) == std::string::npos;
}

// A journal of `owner`: the owner's name, then a GUID; what follows the GUID
// is not looked at.
bool IsJournalOf(const std::u16string& owner, std::u16string_view name) {
  if (name.size() < owner.size() + kGuidLength) return false;
  if (name.substr(0, owner.size()) != owner) return false;
  const std::u16string_view rest = name.substr(owner.size());
  if (std::any_of(rest.begin(), rest.end(), [](char16_t unit) { return unit > 0xFF; })) {
    return false;
  }
  return Common::IsValidGuid(LowBytes(rest.substr(0, kGuidLength)).c_str());
}

// One line of a journal, without its LF, into the tables.
void ProcessEntry(const std::string& line, LockTable& locks, LockTable& unlocks) {
  if (line.empty()) {
    QEL_TRACE("Line is empty");
    return;
  }
  std::vector<std::string> pieces;
  Common::SplitString(line, '\t', pieces);
  const std::string& command = pieces[0];
  const bool lock = command == "LOCK";
  if (!lock && command != "UNLOCK") {
    QEL_TRACE("Unknown entry '%s'", command.c_str());
    return;
  }
  if (pieces.size() < 4) {
    QEL_TRACE("Wrong amount of arguments (%u) in %s command",
              static_cast<unsigned>(pieces.size() - 1), command.c_str());
    return;
  }
  uint64_t value = 0;
  if (!Common::ParseNumber(value, pieces[1].c_str(), 10)) {
    QEL_TRACE("Invalid timestamp '%s' in %s command", pieces[1].c_str(), command.c_str());
    return;
  }
  const auto timestamp = static_cast<int64_t>(value);
  const std::string& file = pieces[2];
  const std::string& lockId = pieces[3];
  if (file.empty()) {
    QEL_TRACE("Empty file name in %s command", command.c_str());
    return;
  }
  if (lockId.empty()) {
    QEL_TRACE("Empty lock ID value in %s command", command.c_str());
    return;
  }
  QEL_TRACE("Got entry: command=%s, timestamp=%lld, name='%s', value='%s'", command.c_str(),
            static_cast<long long>(timestamp), file.c_str(), lockId.c_str());
  if (lock) {
    int64_t& latest = locks[file][lockId];  // a new entry starts at 0
    latest = std::max(latest, timestamp);
  } else {
    unlocks[file][lockId] = timestamp;
  }
}

// Reads a whole journal line by line. A line too long to be a record is
// dropped as it streams past, so a damaged journal costs no more memory than
// a sound one; bytes after the last LF are an unfinished record and ignored.
void LoadStaleLocks(i_file& journal, LockTable& locks, LockTable& unlocks) {
  std::vector<char> block(kReadBlockBytes);
  std::string line;
  size_t lineLength = 0;  // bytes of the line so far, kept or not
  uint32_t lineNumber = 0;
  for (;;) {
    uint64_t done = 0;
    journal.Read(block.data(), block.size(), &done);
    if (done == 0) break;
    const char* next = block.data();
    const char* end = block.data() + done;
    while (next < end) {
      const char* lf = std::find(next, end, '\n');
      const auto length = static_cast<size_t>(lf - next);
      lineLength += length;
      if (lineLength <= kLongestLine) line.append(next, length);
      next = lf;
      if (lf == end) break;
      ++next;
      ++lineNumber;
      if (lineLength > kLongestLine) {
        QEL_TRACE("Line #%u is too long (%u bytes), skipped", lineNumber,
                  static_cast<unsigned>(lineLength));
      } else {
        ProcessEntry(line, locks, unlocks);
      }
      line.clear();
      lineLength = 0;
    }
  }
}

// An unlock cancels the lock of the same file and id, whatever their
// timestamps and journals; a file whose locks are all cancelled stays known.
void AddUnlockToMap(const LockTable& unlocks, LockTable& locks) {
  for (const auto& [file, ids] : unlocks) {
    auto known = locks.find(file);
    if (known == locks.end()) {
      QEL_TRACE("Unable to process unlock: nothing is known about file '%s'", file.c_str());
      continue;
    }
    for (const auto& entry : ids) {
      if (known->second.erase(entry.first) == 0) {
        QEL_TRACE("Unable to process unlock: nothing is known about lock '%s', file '%s'",
                  entry.first.c_str(), file.c_str());
      }
    }
  }
}

// <owner><GUID>.lockstorage
std::u16string MakeLockName(const std::u16string& owner) {
  Common::Guid guid;
  if (!Common::MakeRandomGuid(guid, 0)) {
    QEL_TRACE("Unable to create GUID!");
    Common::ThrowError(MakeError(FileError::kCreate, QEL_LOCATION));
  }
  return owner + Common::WidenToUtf16(Common::GuidToString(guid)) + u".lockstorage";
}

class FileBasedLockStorage final : public LockStorage {
 public:
  // Reads the stale journals of `owner` in `directory`, then creates and
  // locks this mount's journal there. Throws as MakeLockStorage says.
  FileBasedLockStorage(rio_dir& directory, const std::u16string& owner, uint64_t expiryMs);
  // Releases the journal's lock and closes it; the file stays for a later
  // start-up to read or remove.
  ~FileBasedLockStorage() override;

  Error Lock(const std::string& file, const std::string& lockId) override {
    return SaveEntry("LOCK", file, lockId);
  }
  Error Unlock(const std::string& file, const std::string& lockId) override {
    return SaveEntry("UNLOCK", file, lockId);
  }
  std::vector<std::string> GetLocks(const std::string& file) override;

 private:
  void ReadStaleJournals(rio_dir& directory, const std::u16string& owner, LockTable& unlocks);
  void ReadStaleJournal(rio_dir& directory, i_dir::iterator& entry, int64_t now,
                        LockTable& unlocks);
  void CreateJournal(rio_dir& directory, const std::u16string& owner);
  Error SaveEntry(const char* command, const std::string& file, const std::string& lockId);

  std::recursive_mutex tableMutex_;
  LockTable staleLocks_;  // guarded by tableMutex_ once constructed

  std::recursive_mutex journalMutex_;
  std::unique_ptr<rio_file> journal_;  // written under journalMutex_

  const uint64_t expiryMs_;
};

FileBasedLockStorage::FileBasedLockStorage(rio_dir& directory, const std::u16string& owner,
                                           uint64_t expiryMs)
    : expiryMs_(expiryMs) {
  LockTable unlocks;
  ReadStaleJournals(directory, owner, unlocks);
  AddUnlockToMap(unlocks, staleLocks_);
  CreateJournal(directory, owner);
}

FileBasedLockStorage::~FileBasedLockStorage() {
  journal_->Unlock(0, 1);
  if (journal_->HasError()) {
    QEL_TRACE("Unable to release exclusive lock on lock storage: %s",
              FormatError(journal_->GetError()).c_str());
  }
}

void FileBasedLockStorage::ReadStaleJournals(rio_dir& directory, const std::u16string& owner,
                                             LockTable& unlocks) {
  std::unique_ptr<i_dir::iterator> listing(directory.GetIterator());
  if (directory.HasError()) {
    Error error = directory.TakeError();
    QEL_TRACE("Unable to get iterator over lock directory: %s", FormatError(error).c_str());
    Common::ThrowError(error);
  }
  const int64_t now = GetTickCount();
  // The listing's end and a failure to read on both end the scan.
  for (; listing && !listing->HasError(); listing->Next()) {
    const char16_t* name = listing->GetName();
    if (name && IsJournalOf(owner, name)) ReadStaleJournal(directory, *listing, now, unlocks);
  }
}

// A journal whose file lock can be taken belongs to a mount that is gone:
// read it while it is young, remove it once it has expired. Every failure
// here passes the journal over.
void FileBasedLockStorage::ReadStaleJournal(rio_dir& directory, i_dir::iterator& entry,
                                            int64_t now, LockTable& unlocks) {
  const std::u16string name = entry.GetName();
  const std::string shown = LowBytes(name);
  std::unique_ptr<ri_file> journal(directory.OpenI(&entry, false));
  if (!journal) {
    QEL_TRACE("Unable to open file '%s': %s, skipping", shown.c_str(),
              FormatError(directory.TakeError()).c_str());
    return;
  }
  journal->LockShared(0, 1, false);
  if (journal->HasError()) {
    QEL_TRACE("Unable to lock file '%s': %s, skipping", shown.c_str(),
              FormatError(journal->GetError()).c_str());
    return;
  }

  uint64_t modified = 0;
  {
    std::unique_ptr<i_dir::iterator> current(directory.GetIterator(name.c_str()));
    Error error = current ? current->GetError() : directory.TakeError();
    if (!current || error.Failed()) {
      QEL_TRACE("Unable to obtain iterator for file '%s': %s, skipping", shown.c_str(),
                FormatError(error).c_str());
      journal->Unlock(0, 1);
      return;
    }
    modified = current->GetModificationTime();
  }

  const int64_t threshold = ExpiryThreshold(now, expiryMs_);
  if (threshold > 0 && modified < static_cast<uint64_t>(threshold)) {
    journal->Unlock(0, 1);
    journal.reset();
    QEL_TRACE("Removing expired file '%s'", shown.c_str());
    directory.Remove(name.c_str());
    if (directory.HasError()) {
      QEL_TRACE("Failed to remove expired file '%s': %s, skipping", shown.c_str(),
                FormatError(directory.TakeError()).c_str());
    }
    return;
  }
  QEL_TRACE("Parsing lock storage '%s'", shown.c_str());
  LoadStaleLocks(*journal, staleLocks_, unlocks);
  journal->Unlock(0, 1);
}

void FileBasedLockStorage::CreateJournal(rio_dir& directory, const std::u16string& owner) {
  const std::u16string name = MakeLockName(owner);
  QEL_TRACE("Creating lock storage in file '%s'", LowBytes(name).c_str());
  journal_.reset(directory.CreateIO(name.c_str(), false, nullptr));
  if (!journal_ || directory.HasError()) {
    Error error = directory.HasError() ? directory.TakeError()
                                       : MakeError(FileError::kCreate, QEL_LOCATION);
    QEL_TRACE("Failed to create lock storage: %s", FormatError(error).c_str());
    Common::ThrowError(error);
  }
  // Other mounts test this lock to tell a live journal from a gone one; the
  // system drops it when the process ends.
  journal_->LockExclusive(0, 1, true);
  if (journal_->HasError()) {
    Error error = journal_->TakeError();
    QEL_TRACE("Unable to obtain exclusive lock on lock storage: %s", FormatError(error).c_str());
    Common::ThrowError(error);
  }
}

Error FileBasedLockStorage::SaveEntry(const char* command, const std::string& file,
                                      const std::string& lockId) {
  if (!IsRecordField(file) || !IsRecordField(lockId)) {
    return MakeError(FileError::kWrite, QEL_LOCATION);
  }
  char record[kRecordBufferBytes];
  const int length = std::snprintf(record, sizeof record, "%s\t%lld\t%s\t%s\n", command,
                                   static_cast<long long>(GetTickCount()), file.c_str(),
                                   lockId.c_str());
  if (length < 0 || static_cast<size_t>(length) >= sizeof record) {
    return MakeError(FileError::kWrite, QEL_LOCATION);
  }

  std::lock_guard<std::recursive_mutex> hold(journalMutex_);
  const uint64_t start = journal_->SeekRelative(0);
  Write(*journal_, record, static_cast<uint64_t>(length));
  Error error = journal_->TakeError();
  if (error.Failed()) {
    // A piece of a record would run into the next record's line and make a
    // record nobody wrote: cut it off, so the journal keeps whole lines.
    journal_->Truncate(start);
    journal_->Seek(start);
    journal_->ClearError();
    QEL_TRACE("Failed to store record in lock journal: %s", FormatError(error).c_str());
    return error;
  }
  return Common::kNoError;
}

std::vector<std::string> FileBasedLockStorage::GetLocks(const std::string& file) {
  const int64_t threshold = ExpiryThreshold(GetTickCount(), expiryMs_);
  std::vector<std::string> young;
  std::lock_guard<std::recursive_mutex> hold(tableMutex_);
  auto known = staleLocks_.find(file);
  if (known == staleLocks_.end()) return young;
  for (const auto& [lockId, timestamp] : known->second) {
    if (timestamp > threshold) young.push_back(lockId);
  }
  staleLocks_.erase(known);
  return young;
}

}  // namespace

std::shared_ptr<LockStorage> MakeLockStorage(std::unique_ptr<rio_dir> lockDirectory,
                                             const std::u16string& owner, uint64_t expiryMs) {
  if (!lockDirectory) Common::ThrowError(MakeError(FileError::kInvalidUsage, QEL_LOCATION));
  // The owner comes from the account name of the settings: a '/' in it would
  // put the journal, or the journals taken for ours, in another directory.
  std::u16string safeOwner = owner;
  std::replace(safeOwner.begin(), safeOwner.end(), u'/', u'_');
  return std::make_shared<FileBasedLockStorage>(*lockDirectory, safeOwner, expiryMs);
}

}  // namespace Network::Storage
