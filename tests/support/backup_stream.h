// Backup streams in memory for tests: a writer that records every chunk and
// buffer, a reader that hands back chunks given as strings, a progress object
// that records reports and can cancel or answer, and builders of chunk
// payloads in the stream's layout.
#pragma once

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error_codes.h"
#include "core/include/file/backup_stream.h"

namespace Testing {

// Whether files in `folder` take "user." attributes (tmpfs of older kernels
// does not).
inline bool KeepsUserAttributes(const std::string& folder) {
  const std::string probe = folder + "/.xattr-probe";
  FILE* file = fopen(probe.c_str(), "w");
  if (!file) return false;
  fclose(file);
  bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return kept;
}

inline Common::ErrorLocation TestLocation() {
  return {1, "tests/support/backup_stream", "test", 1};
}

// ---- payload builders ----------------------------------------------------------------

template <typename Value>
std::string Bytes(Value value) {
  std::string out(sizeof value, '\0');
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// Chunk 6: the fixed fields, then `rest` as it is.
inline std::string EntryHeader(uint32_t type, uint32_t owner, uint32_t group, uint32_t mode,
                               const std::string& rest = {}, int64_t size = -1) {
  uint32_t total =
      size >= 0 ? static_cast<uint32_t>(size) : 20 + static_cast<uint32_t>(rest.size());
  return Bytes(total) + Bytes(type) + Bytes(owner) + Bytes(group) + Bytes(mode) + rest;
}

// The rest of a link's header: n, the units and a NUL unit.
inline std::string LinkTarget(const std::u16string& target) {
  std::string out = Bytes(static_cast<uint16_t>(target.size()));
  out.append(reinterpret_cast<const char*>(target.data()), target.size() * 2);
  return out + std::string(2, '\0');
}

inline std::string XattrRecordBytes(const std::string& name, const std::string& value) {
  return Bytes(static_cast<uint16_t>(name.size() + 1)) +
         Bytes(static_cast<uint64_t>(value.size())) + name + std::string(1, '\0') + value;
}

// A record of chunk 2.
inline std::string NtRecord(uint32_t id, const std::string& data, const std::string& name = {}) {
  return Bytes(id) + Bytes(uint32_t{0}) + Bytes(static_cast<uint64_t>(data.size())) +
         Bytes(static_cast<uint32_t>(name.size())) + name + data;
}

inline std::string SparseBlock(uint64_t offset, const std::string& data) {
  return NtRecord(9, Bytes(offset) + data);
}

// ---- writing -----------------------------------------------------------------------------

struct RecordedChunk {
  uint8_t type = 0;
  std::vector<std::string> buffers;
  bool ended = false;

  std::string Payload() const {
    std::string all;
    for (const std::string& buffer : buffers) all += buffer;
    return all;
  }
};

class VectorBuffer : public BackupBuffer {
 public:
  explicit VectorBuffer(uint64_t size) : storage_(size + 8) {
    data = storage_.data();
    offset = 8;  // a usable area that does not start the allocation
    length = size;
  }

 private:
  std::vector<uint8_t> storage_;
};

class MemoryBackupWriter : public BackupStreamWriter {
 public:
  // Refuse to open a chunk of this type, or fail every write into one.
  int refuseChunk = -1;
  int failWritesOf = -1;
  // Called before each buffer is allocated, with the chunk's type.
  std::function<void(uint8_t type, uint64_t size)> onAllocate;

  std::vector<RecordedChunk> chunks;

  BackupChunkWriter* BeginChunk(uint8_t type) override {
    if (type == refuseChunk) {
      SetError(Common::MakeError(Common::FileError::kDiskFull, TestLocation()));
      return nullptr;
    }
    chunks.push_back({type, {}, false});
    return new Chunk(*this, chunks.size() - 1);
  }

  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> types;
    for (const RecordedChunk& chunk : chunks) types.push_back(chunk.type);
    return types;
  }
  const RecordedChunk* Find(uint8_t type) const {
    for (const RecordedChunk& chunk : chunks) {
      if (chunk.type == type) return &chunk;
    }
    return nullptr;
  }
  // Chunks as the reader below takes them.
  std::vector<std::pair<uint8_t, std::string>> AsStream() const {
    std::vector<std::pair<uint8_t, std::string>> stream;
    for (const RecordedChunk& chunk : chunks) stream.emplace_back(chunk.type, chunk.Payload());
    return stream;
  }

 private:
  class Chunk : public BackupChunkWriter {
   public:
    Chunk(MemoryBackupWriter& owner, size_t index) : owner_(owner), index_(index) {}
    ~Chunk() override { owner_.chunks[index_].ended = true; }

    std::unique_ptr<BackupBuffer> AllocateBuffer(uint64_t size) override {
      if (owner_.onAllocate) owner_.onAllocate(owner_.chunks[index_].type, size);
      return std::make_unique<VectorBuffer>(size);
    }
    void Write(std::unique_ptr<BackupBuffer>& buffer) override {
      if (owner_.chunks[index_].type == owner_.failWritesOf) {
        SetError(Common::MakeError(Common::FileError::kDiskFull, TestLocation()));
        return;
      }
      owner_.chunks[index_].buffers.emplace_back(reinterpret_cast<const char*>(buffer->Usable()),
                                                 buffer->length);
      buffer.reset();  // taken
    }

   private:
    MemoryBackupWriter& owner_;
    size_t index_;
  };
};

// ---- reading ------------------------------------------------------------------------------

class StringChunk : public i_file {
 public:
  explicit StringChunk(std::string data) : data_(std::move(data)) {}
  void Read(void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (HasError()) return;
    uint64_t n = std::min<uint64_t>(length, data_.size() - position_);
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    *done = n;
  }

 private:
  std::string data_;
  size_t position_ = 0;
};

class MemoryBackupReader : public BackupStreamReader {
 public:
  explicit MemoryBackupReader(std::vector<std::pair<uint8_t, std::string>> chunks)
      : chunks_(std::move(chunks)) {}

  // The stream ends with a failure of the reader instead of its end.
  bool failAtEnd = false;

  i_file* NextChunk(uint8_t* type) override {
    if (next_ == chunks_.size()) {
      if (failAtEnd) SetError(Common::MakeError(Common::FileError::kRead, TestLocation()));
      return nullptr;
    }
    *type = chunks_[next_].first;
    return new StringChunk(chunks_[next_++].second);
  }

 private:
  std::vector<std::pair<uint8_t, std::string>> chunks_;
  size_t next_ = 0;
};

// ---- progress -----------------------------------------------------------------------------

class RecordingProgress : public BackupProgress {
 public:
  // Cancels once this many reports have come; -1 never.
  int cancelAfter = -1;
  int answer = 2;

  std::vector<uint64_t> reports;
  std::vector<uint32_t> questions;

  void Progress(uint64_t bytes) override { reports.push_back(bytes); }
  bool IsCanceled() override {
    return cancelAfter >= 0 && reports.size() >= static_cast<size_t>(cancelAfter);
  }
  int Ask(const Common::Error& question, const std::u16string&) override {
    questions.push_back(question.Code());
    return answer;
  }
};

}  // namespace Testing
