#include "core/file/zipfile.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/mutex.h"
#include "core/file/zip_format.h"

QEL_ERROR_SOURCE_UNIT("core/file/zipfile");

using Common::Error;
using Common::MakeError;
namespace FileError = Common::FileError;
using namespace zip_format;

namespace {

// A raise site that reports under the operation's name rather than the
// helper it sits in.
Common::ErrorLocation At(const char* function, uint32_t line) {
  return {kErrorSourceUnit.id + line, kErrorSourceUnit.name, function, line};
}

// What everything opened from one archive shares. The archive file has one
// position, so every seek-and-read pair runs under the mutex.
struct zip_file_state {
  explicit zip_file_state(std::unique_ptr<ri_file> archive) : file(std::move(archive)) {
    Common::InitMutex(&mutex);
  }
  ~zip_file_state() { Common::DestroyMutex(&mutex); }
  zip_file_state(const zip_file_state&) = delete;
  zip_file_state& operator=(const zip_file_state&) = delete;

  const uint8_t* begin() const { return central.get(); }
  const uint8_t* end() const { return central.get() + centralSize; }
  // A record pointer that came back from a caller: one of ours, whole.
  bool Holds(const uint8_t* record) const {
    return central && CentralRecordAt(record, begin(), end()) != nullptr;
  }

  std::unique_ptr<ri_file> file;
  int64_t base = 0;  // where the archive starts inside the file
  uint32_t entries = 0;
  uint32_t centralSize = 0;
  std::unique_ptr<uint8_t[]> central;
  pthread_mutex_t mutex;
};

class StateLock {
 public:
  explicit StateLock(zip_file_state& state) : mutex_(&state.mutex) { Common::LockMutex(mutex_); }
  ~StateLock() { Common::UnlockMutex(mutex_); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// 0x40001 with the archive file's own error as its cause; the file is left
// without one, ready for the next read.
Error ReadFailure(ri_file& file, Common::ErrorLocation location) {
  Error error = MakeError(FileError::kRead, location);
  error.AddInnerError(file.TakeError());
  return error;
}

// Exactly `length` bytes at `position`; false with the file's error pending.
bool ReadExactAt(ri_file& file, uint64_t position, void* buffer, uint64_t length) {
  file.Seek(position);
  if (!file.HasError()) ::Read(file, buffer, length);
  return !file.HasError();
}

// Up to `length` bytes at `position`; false with the file's error pending.
bool ReadSomeAt(ri_file& file, uint64_t position, void* buffer, uint64_t length,
                uint64_t* done) {
  *done = 0;
  file.Seek(position);
  if (!file.HasError()) file.Read(buffer, length, done);
  return !file.HasError();
}

// An entry's name is its bytes, each widened to one unit.
std::u16string WidenName(const CentralRecord& record) {
  return std::u16string(record.name(), record.name() + record.nameLength());
}

char16_t FoldCase(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// A requested name matches an entry's name unit for unit, A-Z without regard
// to case, a requested backslash standing for '/'. A backslash stored in an
// entry's name matches nothing.
bool NameMatches(const char16_t* requested, const CentralRecord& record) {
  const uint8_t* stored = record.name();
  size_t length = record.nameLength();
  for (size_t i = 0; i < length; ++i) {
    char16_t want = requested[i];
    if (want == 0 || stored[i] == '\\') return false;
    if (want == u'\\') want = u'/';
    if (FoldCase(want) != FoldCase(stored[i])) return false;
  }
  return requested[length] == 0;
}

class zip_identifier : public file_identifier {
 public:
  zip_identifier(const uint8_t* record, uint32_t left) : record_(record), left_(left) {}
  file_identifier* Clone() override { return new (std::nothrow) zip_identifier(record_, left_); }

  const uint8_t* record() const { return record_; }
  uint32_t left() const { return left_; }

 private:
  const uint8_t* record_;
  uint32_t left_;
};

// One place in the central directory: the current record and the number of
// records left, the current one included. Holds no reference on the state.
class zip_iterator : public i_dir::iterator {
 public:
  zip_iterator(const zip_file_state& state, const uint8_t* record, uint32_t left)
      : state_(state), left_(left) {
    StandOn(record, At("GetIterator", __LINE__));
  }

  void Next() override {
    if (HasError()) return;
    if (left_ <= 1) {
      SetError(MakeError(FileError::kEndOfFile, QEL_LOCATION));
      return;
    }
    --left_;
    StandOn(record_ + CentralRecord(record_).length(), QEL_LOCATION);
  }
  file_identifier* GetIdentifier() override {
    return record_ ? new zip_identifier(record_, left_) : nullptr;
  }
  const char16_t* GetName() override { return name_.c_str(); }
  uint64_t GetSize() override { return record_ ? CentralRecord(record_).size() : 0; }
  uint64_t GetAllocatedSize() override {
    return record_ ? CentralRecord(record_).compressedSize() : 0;
  }
  // Every entry reads as a regular file, also one whose name ends in '/'.
  uint32_t GetType() override { return kEntryRegularFile; }

  // Null while an error is pending.
  const uint8_t* record() const { return record_; }
  bool Matches(const char16_t* name) const {
    return record_ && name && NameMatches(name, CentralRecord(record_));
  }

 private:
  // A record that does not lie wholly inside the central directory ends the
  // listing as a damaged archive.
  void StandOn(const uint8_t* record, Common::ErrorLocation location) {
    record_ = CentralRecordAt(record, state_.begin(), state_.end());
    if (!record_) {
      name_.clear();
      SetError(MakeError(FileError::kCorrupted, location));
      return;
    }
    name_ = WidenName(CentralRecord(record_));
  }

  const zip_file_state& state_;
  const uint8_t* record_ = nullptr;
  uint32_t left_;
  std::u16string name_;
};

// One entry opened for reading.
class file_in_zip : public si_file {
 public:
  file_in_zip(std::shared_ptr<zip_file_state> state, const uint8_t* record);
  ~file_in_zip() override {
    if (inflating_) inflateEnd(&stream_);
  }

  void Read(void* buffer, uint64_t length, uint64_t* done) override;
  void Rewind() override {
    if (HasError()) return;
    SetError(MakeError(FileError::kNotSupported, QEL_LOCATION));
  }
  uint64_t GetSize() override { return size_; }

 private:
  static constexpr uint32_t kInputSize = 32768;

  bool ReadLocalHeader();
  uint64_t ReadStored(uint8_t* out, uint64_t want);
  uint64_t Inflate(uint8_t* out, uint64_t want);

  std::shared_ptr<zip_file_state> state_;
  CentralRecord record_;
  z_stream stream_{};
  bool inflating_ = false;
  std::unique_ptr<uint8_t[]> input_;
  uint64_t localHeader_ = 0;
  uint64_t position_ = 0;  // of the next compressed byte in the archive file
  uint32_t crc_ = 0;
  uint32_t compressedLeft_ = 0;
  uint32_t sizeLeft_ = 0;
  uint64_t size_;
};

file_in_zip::file_in_zip(std::shared_ptr<zip_file_state> state, const uint8_t* record)
    : state_(std::move(state)), record_(record), size_(record_.size()) {
  if ((record_.method() & ~kMethodDeflated) != kMethodStored) {
    SetError(MakeError(FileError::kNotSupported, QEL_LOCATION));
    return;
  }
  {
    StateLock lock(*state_);
    if (!ReadLocalHeader()) return;
  }
  if (record_.method() == kMethodDeflated) {
    input_.reset(new (std::nothrow) uint8_t[kInputSize]);
    if (!input_ || inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      SetError(MakeError(FileError::kOutOfMemory, QEL_LOCATION));
      return;
    }
    inflating_ = true;
  }
  crc_ = 0;
  compressedLeft_ = record_.compressedSize();
  sizeLeft_ = record_.size();
}

// Called with the state locked.
bool file_in_zip::ReadLocalHeader() {
  ri_file& file = *state_->file;
  localHeader_ = static_cast<uint64_t>(state_->base) + record_.localHeaderOffset();
  uint8_t bytes[kLocalFixedSize];
  if (!ReadExactAt(file, localHeader_, bytes, sizeof bytes)) {
    SetError(ReadFailure(file, QEL_LOCATION));
    return false;
  }
  LocalHeader local = LocalHeader::Parse(bytes);
  bool matches = local.signature == kLocalSignature && local.method == record_.method();
  if (matches && !(local.flags & kDataDescriptorFlag)) {
    matches = local.crc == record_.crc() && local.compressedSize == record_.compressedSize() &&
              local.size == record_.size();
  }
  if (!matches) {
    SetError(MakeError(FileError::kCorrupted, QEL_LOCATION));
    return false;
  }
  position_ = localHeader_ + kLocalFixedSize + local.nameLength + local.extraLength;
  return true;
}

void file_in_zip::Read(void* buffer, uint64_t length, uint64_t* done) {
  *done = 0;
  if (length == 0 || HasError()) return;
  StateLock lock(*state_);
  if (sizeLeft_ == 0) {
    // The read after the last byte is where a damaged entry shows.
    if (crc_ != record_.crc()) SetError(MakeError(FileError::kCorrupted, QEL_LOCATION));
    return;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t want = std::min<uint64_t>(length, sizeLeft_);
  uint64_t got = record_.method() == kMethodStored ? ReadStored(out, want) : Inflate(out, want);
  if (got > 0) crc_ = static_cast<uint32_t>(crc32_z(crc_, out, got));
  *done = got;
  // The data ended, or could not be inflated, before the entry's size.
  if (got == 0 && !HasError()) SetError(MakeError(FileError::kCorrupted, QEL_LOCATION));
}

uint64_t file_in_zip::ReadStored(uint8_t* out, uint64_t want) {
  uint64_t n = std::min<uint64_t>(want, compressedLeft_);
  if (n == 0) return 0;
  ri_file& file = *state_->file;
  uint64_t got = 0;
  if (!ReadSomeAt(file, position_, out, n, &got)) {
    SetError(ReadFailure(file, At("Read", __LINE__)));
    return 0;
  }
  position_ += got;
  compressedLeft_ -= static_cast<uint32_t>(got);
  sizeLeft_ -= static_cast<uint32_t>(got);
  return got;
}

uint64_t file_in_zip::Inflate(uint8_t* out, uint64_t want) {
  ri_file& file = *state_->file;
  uint64_t room = want;
  for (;;) {
    if (stream_.avail_in == 0 && compressedLeft_ > 0) {
      uint64_t got = 0;
      if (!ReadSomeAt(file, position_, input_.get(), std::min(compressedLeft_, kInputSize),
                      &got)) {
        SetError(ReadFailure(file, At("Read", __LINE__)));
        break;
      }
      position_ += got;
      compressedLeft_ -= static_cast<uint32_t>(got);
      stream_.next_in = input_.get();
      stream_.avail_in = static_cast<uInt>(got);
    }
    auto chunk = static_cast<uInt>(std::min<uint64_t>(room, UINT_MAX));
    stream_.next_out = out + (want - room);
    stream_.avail_out = chunk;
    // Without input or room inflate answers Z_BUF_ERROR, so this ends.
    int result = inflate(&stream_, Z_SYNC_FLUSH);
    room -= chunk - stream_.avail_out;
    if (result != Z_OK || room == 0) break;
  }
  uint64_t done = want - room;
  sizeLeft_ -= static_cast<uint32_t>(done);
  return done;
}

// Where the end of central directory record starts: the occurrence of its
// signature nearest the end of the file, within reach of the longest
// comment. Windows of 1024 bytes are read backwards, overlapping by 4 so
// that no signature is split.
uint64_t SearchCentralDir(ri_file& file, Error& error) {
  uint64_t size = file.GetSize();
  if (file.HasError()) {
    error = ReadFailure(file, QEL_LOCATION);
    return 0;
  }
  uint64_t maxBack = size < 19 ? 0 : std::min<uint64_t>(size - 19, kEndSearchReach);
  if (maxBack < 5) {
    error = MakeError(FileError::kCorrupted, QEL_LOCATION);
    return 0;
  }
  uint8_t window[kEndSearchWindow];
  uint64_t back = 4;
  do {
    back = std::min<uint64_t>(back + kEndSearchWindow - 4, maxBack);
    uint64_t start = size - 18 - back;
    size_t length = static_cast<size_t>(std::min<uint64_t>(back, kEndSearchWindow));
    if (!ReadExactAt(file, start, window, length)) {
      error = ReadFailure(file, QEL_LOCATION);
      return 0;
    }
    for (size_t offset = length - 3; offset-- > 0;) {
      if (Le32(window + offset) == kEndSignature) {
        error = Common::kNoError;
        return start + offset;
      }
    }
  } while (back < maxBack);
  error = MakeError(FileError::kCorrupted, QEL_LOCATION);
  return 0;
}

class zip_file_impl : public si_dir {
 public:
  // Opens `archive`, which the new state owns; failures stay pending.
  explicit zip_file_impl(std::unique_ptr<ri_file> archive);
  explicit zip_file_impl(std::shared_ptr<zip_file_state> state) : state_(std::move(state)) {}

  si_file* OpenI(const char16_t* name, bool noShareLock) override;
  si_file* OpenI(iterator* entry, bool noShareLock) override;
  si_file* OpenI(file_identifier* id, bool noShareLock) override;
  i_dir* OpenDir(const char16_t* name) override;
  i_dir* OpenDir(iterator* entry) override { return NotSupported(QEL_LOCATION); }
  i_dir* OpenDir(file_identifier* id) override { return NotSupported(QEL_LOCATION); }
  // The archive is flat: a path stays whole, '/' included, and is later
  // looked up as one name.
  i_dir* OpenPathDir(const char16_t*& path) override { return Copy(); }
  iterator* GetIterator() override;
  iterator* GetIterator(const char16_t* name) override;
  iterator* GetIterator(file_identifier* id) override;
  iterator* GetSelfIterator() override {
    SetError(MakeError(FileError::kNotSupported, QEL_LOCATION));
    return nullptr;
  }
  int ComparePath(i_dir* other) override { return other == this ? 0 : 2; }
  int CompareIdentifiers(file_identifier* a, file_identifier* b) override;

 private:
  // A second object on the same archive; it takes over this one's pending
  // error.
  zip_file_impl* Copy() {
    auto* copy = new zip_file_impl(state_);
    copy->SetError(GetError());
    ClearError();
    return copy;
  }
  std::nullptr_t NotSupported(Common::ErrorLocation location) {
    SetError(MakeError(FileError::kNotSupported, location));
    return nullptr;
  }
  // One of this archive's identifiers, else null.
  zip_identifier* Own(file_identifier* id) const {
    auto* own = dynamic_cast<zip_identifier*>(id);
    return own && state_->Holds(own->record()) ? own : nullptr;
  }
  si_file* OpenEntry(const uint8_t* record) {
    ClearError();
    return new file_in_zip(state_, record);
  }

  std::shared_ptr<zip_file_state> state_;
};

zip_file_impl::zip_file_impl(std::unique_ptr<ri_file> archive)
    : state_(std::make_shared<zip_file_state>(std::move(archive))) {
  ri_file& file = *state_->file;
  Error error;
  uint64_t end = SearchCentralDir(file, error);
  if (error.Failed()) {
    SetError(error);
    return;
  }
  uint8_t bytes[kEndSize];
  if (!ReadExactAt(file, end, bytes, sizeof bytes)) {
    SetError(ReadFailure(file, QEL_LOCATION));
    return;
  }
  EndRecord record = EndRecord::Parse(bytes);
  uint64_t centralEnd = uint64_t{record.centralOffset} + record.centralSize;
  if (record.disk != 0 || record.centralDisk != 0 || record.entriesOnDisk != record.entries ||
      record.entries == 0 || centralEnd > end) {
    SetError(MakeError(FileError::kCorrupted, QEL_LOCATION));
    return;
  }
  state_->entries = record.entries;
  state_->base = static_cast<int64_t>(end - centralEnd);
  // Bounded by the bytes that precede the end record, which are really there.
  std::unique_ptr<uint8_t[]> central(new (std::nothrow) uint8_t[size_t{record.centralSize} + 1]);
  if (!central) {
    SetError(MakeError(FileError::kOutOfMemory, QEL_LOCATION));
    return;
  }
  if (!ReadExactAt(file, end - record.centralSize, central.get(), record.centralSize)) {
    SetError(ReadFailure(file, QEL_LOCATION));
    return;
  }
  state_->centralSize = record.centralSize;
  state_->central = std::move(central);
}

si_file* zip_file_impl::OpenI(const char16_t* name, bool noShareLock) {
  std::unique_ptr<iterator> entry(GetIterator(name));
  if (!entry) return nullptr;
  return OpenI(entry.get(), noShareLock);
}

si_file* zip_file_impl::OpenI(iterator* entry, bool) {
  auto* own = dynamic_cast<zip_iterator*>(entry);
  if (!own || own->HasError() || !state_->Holds(own->record())) {
    SetError(MakeError(FileError::kOpen, QEL_LOCATION));
    return nullptr;
  }
  return OpenEntry(own->record());
}

si_file* zip_file_impl::OpenI(file_identifier* id, bool) {
  zip_identifier* own = Own(id);
  if (!own) {
    SetError(MakeError(FileError::kOpen, QEL_LOCATION));
    return nullptr;
  }
  return OpenEntry(own->record());
}

i_dir* zip_file_impl::OpenDir(const char16_t* name) {
  if (name && name[0] == u'.' && name[1] == 0) return Copy();
  return NotSupported(QEL_LOCATION);
}

i_dir::iterator* zip_file_impl::GetIterator() {
  if (!state_->central) {
    SetError(MakeError(FileError::kCorrupted, QEL_LOCATION));
    return nullptr;
  }
  ClearError();
  return new zip_iterator(*state_, state_->begin(), state_->entries);
}

i_dir::iterator* zip_file_impl::GetIterator(const char16_t* name) {
  std::unique_ptr<iterator> listing(GetIterator());
  if (!listing) return nullptr;
  auto& entry = static_cast<zip_iterator&>(*listing);
  for (; !entry.HasError(); entry.Next()) {
    if (entry.Matches(name)) return listing.release();
  }
  // The listing's end (0x40002), or the damage that ended it.
  SetError(entry.TakeError());
  return nullptr;
}

i_dir::iterator* zip_file_impl::GetIterator(file_identifier* id) {
  zip_identifier* own = Own(id);
  if (!own) {
    SetError(MakeError(FileError::kNotFound, QEL_LOCATION));
    return nullptr;
  }
  ClearError();
  return new zip_iterator(*state_, own->record(), own->left());
}

int zip_file_impl::CompareIdentifiers(file_identifier* a, file_identifier* b) {
  auto* first = dynamic_cast<zip_identifier*>(a);
  auto* second = dynamic_cast<zip_identifier*>(b);
  bool same = first && second && first->record() == second->record() &&
              first->left() == second->left();
  return same ? 0 : 1;
}

}  // namespace

si_dir* OpenZipArchive(ri_file*& file) {
  std::unique_ptr<ri_file> archive(std::exchange(file, nullptr));
  if (!archive) return nullptr;
  auto* directory = new zip_file_impl(std::move(archive));
  if (directory->HasError()) {
    delete directory;
    return nullptr;
  }
  return directory;
}
