// The restore's chunk processing over arbitrary streams, against a directory
// that records its calls and files that count what is written. Besides the
// sanitizers' checks: at most one entry is ever created, and a failed restore
// removes what it created unless that is a directory.
//
// Input: one byte of request flags (bit 0: skip times, bit 1: a progress
// object that keeps security errors), then chunks of one type byte, a
// little-endian u16 length and that many payload bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/file/restore.h"
#include "core/file/xattr_record.h"
#include "support/backup_stream.h"

namespace {

using Common::Error;

Common::ErrorLocation Here() { return {2, "tests/fuzz/restore_fuzz", "fuzz", 2}; }

void Require(bool condition) {
  if (!condition) std::abort();
}

// Counts its bytes instead of keeping them: sparse blocks may reach far.
class CountingFile : public ro_file {
 public:
  void Write(const void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (HasError()) return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint64_t i = 0; i < length; ++i) checksum_ = checksum_ * 31 + bytes[i];
    position_ += length;
    if (position_ > size_) size_ = position_;
    *done = length;
  }
  void Flush() override {}
  void Truncate(uint64_t size) override { size_ = size; }
  uint64_t Seek(uint64_t offset) override { return position_ = offset; }
  uint64_t SeekRelative(int64_t delta) override {
    Require(delta >= 0);
    // Past the largest file offset a local file's seek fails; so does this
    // one. A data chunk before the record stream moves where its blocks
    // start, so the restore's own check cannot see every such seek.
    if (static_cast<uint64_t>(delta) > INT64_MAX - position_) {
      SetError(Common::MakeError(Common::FileError::kSeek, Here()));
      return 0;
    }
    return position_ += static_cast<uint64_t>(delta);
  }
  uint64_t SeekEnd(int64_t delta) override { return position_ = size_ + delta; }
  void LockExclusive(uint64_t, uint64_t, bool) override {}
  void IOCTL(ioctl_request& request) override {
    if (request.code != kIoctlSetFileTimes) file_object::IOCTL(request);
  }

 private:
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  uint64_t checksum_ = 0;
};

class RecordingDir : public o_dir {
 public:
  int creations = 0;
  int removals = 0;
  std::set<std::u16string> names;

  ro_file* OpenO(const char16_t*, bool) override { return Refuse<ro_file>(); }
  void Remove(const char16_t* name) override {
    ++removals;
    names.erase(name);
  }
  void Rename(const char16_t*, const char16_t*) override { Refuse<void>(); }
  void CreateSymLink(const char16_t* name, const char16_t* target) override {
    if (!*target) {
      SetError(Common::MakeError(Common::FileError::kCreate, Here()));
      return;
    }
    Create(name);
  }
  void CreateDir(const char16_t* name, const file_attributes*) override { Create(name); }
  void RemoveDir(const char16_t*) override { Refuse<void>(); }
  void SetUnixPermissions(const char16_t*, uint32_t mode) override { ClearError(); }
  void SetUnixOwner(const char16_t*, uint32_t owner, uint32_t) override {
    // Owners above this fail as they would without privilege.
    if (owner > 60000) {
      SetError(Common::MakeError(Common::FileError::kAccessDenied, Here()));
    } else {
      ClearError();
    }
  }
  void CreateDeviceNode(const char16_t* name, uint32_t kind, uint32_t, uint32_t,
                        uint32_t) override {
    Require(kind >= 1 && kind <= 4);
    Create(name);
  }
  void IOCTL(ioctl_request& request) override {
    if (request.code == kIoctlSetEntryTimes) {
      ClearError();
      return;
    }
    SetError(Common::MakeError(Common::FileError::kNotSupported, Here()));
  }
  ro_file* CreateO(const char16_t* name, bool, const file_attributes*) override {
    // Files of this name are replaced, as the local directory replaces them.
    if (!Create(name, true)) return nullptr;
    return new CountingFile;
  }
  o_dir* OpenDirO(const char16_t*) override { return Refuse<o_dir>(); }
  o_dir* OpenPathDirO(const char16_t*&) override { return Refuse<o_dir>(); }

 private:
  template <typename Result>
  Result* Refuse() {
    SetError(Common::MakeError(Common::FileError::kNotSupported, Here()));
    return nullptr;
  }
  bool Create(const char16_t* name, bool replace = false) {
    if (!replace && names.count(name)) {
      SetError(Common::MakeError(Common::FileError::kExists, Here()));
      return false;
    }
    ++creations;
    names.insert(name);
    ClearError();
    return true;
  }
};

class FuzzProcessor : public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  using CommonRestoreChunkProcessor::CommonRestoreChunkProcessor;

  Error ProcessChunk(uint8_t type, i_file& chunk, const RstrRequest& request) override {
    Error error = CommonRestoreChunkProcessor::ProcessChunk(type, chunk, request);
    if (error.Failed() || type != kChunkXattrs) return error;
    XattrRecord record;
    for (;;) {
      bool found = false;
      error = ReadXattrRecord(chunk, record, found);
      if (error.Failed() || !found) return error;
      Require(record.name.size() < kMaxXattrNameLength &&
              record.value.size() <= kMaxXattrValueLength);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  std::vector<std::pair<uint8_t, std::string>> chunks;
  for (size_t at = 1; at + 3 <= size;) {
    const uint8_t type = data[at];
    size_t length = data[at + 1] | size_t{data[at + 2]} << 8;
    at += 3;
    length = std::min(length, size - at);
    chunks.emplace_back(type, std::string(reinterpret_cast<const char*>(data + at), length));
    at += length;
  }

  RecordingDir directory;
  Testing::MemoryBackupReader reader(chunks);
  Testing::RecordingProgress progress;
  progress.answer = 0;
  RstrRequest request{&reader, (options & 2) ? &progress : nullptr,
                      (options & 1) ? kRestoreWithoutTimes : 0u, u"entry"};
  Error result;
  int32_t kind = RestoreHelpers::RestoreTarget::kNothing;
  {
    FuzzProcessor processor(directory, u"entry");
    result = processor.DoRestore(request);
    kind = processor.Target().Kind();
    Require(result.Failed() || kind != RestoreHelpers::RestoreTarget::kNothing);
  }
  Require(directory.creations <= 1);
  const bool removes = result.Failed() && kind != RestoreHelpers::RestoreTarget::kNothing &&
                       kind != static_cast<int32_t>(kEntryDirectory);
  Require(directory.removals == (removes ? 1 : 0));
  return 0;
}
