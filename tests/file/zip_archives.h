// Test helpers for archives made by the Info-ZIP tools: a scratch folder,
// shell commands, whole files as strings, and an owning in-memory archive
// file that can fail its reads on demand.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error_codes.h"
#include "core/include/file/file.h"
#include "support/files.h"

namespace ZipTest {

using Testing::ReadWhole;
using Testing::ScratchDir;
using Testing::WriteWhole;

// Runs `command` in `directory` under sh; true when it exits with 0.
inline bool Run(const std::string& directory, const std::string& command) {
  return system(("cd '" + directory + "' && " + command).c_str()) == 0;
}

// Standard output of `command` run in `directory`.
inline std::string Output(const std::string& directory, const std::string& command) {
  return Testing::CommandOutput("cd '" + directory + "' && " + command);
}

inline uint32_t Le32At(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

inline void PutLe16(std::string& data, size_t at, uint16_t value) {
  data[at] = static_cast<char>(value & 0xFF);
  data[at + 1] = static_cast<char>(value >> 8);
}

inline void PutLe32(std::string& data, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Offsets of the records the tests patch.
inline size_t EndRecordAt(const std::string& zip) { return zip.rfind("PK\x05\x06", std::string::npos); }
inline size_t CentralRecordOf(const std::string& zip, const std::string& name) {
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    if (zip.compare(at + 46, name.size(), name) == 0) return at;
  }
  return std::string::npos;
}
inline size_t LocalHeaderOf(const std::string& zip, const std::string& name) {
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4)) {
    if (zip.compare(at + 30, name.size(), name) == 0) return at;
  }
  return std::string::npos;
}

// A readable file over its own copy of some bytes. `failReads` makes every
// read fail with 0x40001 until it is cleared.
class MemoryArchive : public ri_file {
 public:
  explicit MemoryArchive(std::string data) : data_(std::move(data)) {}

  void Read(void* buffer, uint64_t length, uint64_t* done) override {
    *done = 0;
    if (HasError()) return;
    if (failReads) {
      SetError(Common::Error(Common::FileError::kRead.code, u"device gone", {}));
      return;
    }
    if (position_ >= data_.size()) return;
    uint64_t n = std::min<uint64_t>(length, data_.size() - position_);
    memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    *done = n;
  }
  uint64_t Seek(uint64_t offset) override { return position_ = offset; }
  uint64_t SeekRelative(int64_t delta) override { return position_ += delta; }
  uint64_t SeekEnd(int64_t delta) override { return position_ = data_.size() + delta; }

  bool failReads = false;

 private:
  std::string data_;
  uint64_t position_ = 0;
};

}  // namespace ZipTest

namespace ZipTest {

// Makes `archive` with Info-ZIP from `entries` (name, content); names may
// hold folders. Folder entries are left out.
inline bool MakeZip(const ScratchDir& scratch, const std::string& archive,
                    const std::vector<std::pair<std::string, std::string>>& entries,
                    const std::string& options = "") {
  std::string stage = scratch / ("stage-" + std::to_string(entries.size()) + "-" +
                                 std::to_string(rand()));
  std::string names;
  for (const auto& [name, content] : entries) {
    size_t slash = name.rfind('/');
    if (slash != std::string::npos && !Run(scratch.path(), "mkdir -p '" + stage + "/" + name.substr(0, slash) + "'")) {
      return false;
    }
    if (slash == std::string::npos && !Run(scratch.path(), "mkdir -p '" + stage + "'")) return false;
    WriteWhole(stage + "/" + name, content);
    names += " '" + name + "'";
  }
  return Run(stage, "zip -q -X -D " + options + " '" + (scratch / archive) + "'" + names);
}

}  // namespace ZipTest
