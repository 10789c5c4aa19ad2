// The fixture of the stored file tests: the local S3 server for the whole
// program, a fresh bucket per test, and the independent client's views of
// what reached the store.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "tests/network/storage/common/rest/rest_file_support.h"

namespace Network::Storage::Testing {

// One mebibyte, 1048576 bytes; the tests size files and chunks in multiples of it.
constexpr uint64_t kMiB = 1 << 20;

// Fills the buffer four bytes per word from an mt19937 seeded with `seed`, so the same size and
// seed always give the same bytes; for size 6 the second word gives only its first 2 bytes.
inline std::vector<uint8_t> Pattern(uint64_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (uint64_t i = 0; i < size; i += 4) {
    uint32_t word = random();
    memcpy(bytes.data() + i, &word, std::min<uint64_t>(4, size - i));
  }
  return bytes;
}

// Reads in pieces of at most `piece` bytes from offset 0, advancing by what each Read reports; a
// Read that returns nothing stops the loop and leaves the rest of `out` zero.
inline std::vector<uint8_t> ReadAll(RestFile& file, uint64_t size, uint64_t piece) {
  std::vector<uint8_t> out(size);
  for (uint64_t offset = 0; offset < size;) {
    uint64_t done = 0;
    file.Read(offset, out.data() + offset, std::min(piece, size - offset), done, 0);
    if (done == 0) break;
    offset += done;
  }
  return out;
}

inline std::vector<uint8_t> ReadLocalFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns 0 when `action` completes and the error's code when it throws a Common::Error; other
// exceptions pass through.
inline uint32_t ErrorCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const Common::Error& error) {
    return error.Code();
  }
  return 0;
}

class RestFileTest : public ::testing::Test {
 protected:
  // Runs a test body, reporting a Common::Error with its text and location.
  static void Guarded(const std::function<void()>& body) {
    try {
      body();
    } catch (const Common::Error& error) {
      ADD_FAILURE() << Common::FormatError(error);
    }
  }

  // Called at the start and end of each test suite, so one server is shared by all tests of a
  // suite.
  static void SetUpTestSuite() { server_ = new ::Testing::S3Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // Skips before touching the server, so no bucket is created when none is available.
    if (!server_->Available()) GTEST_SKIP() << "no S3 server: " << server_->Why();
    // A fresh random bucket per test keeps keys of different tests apart.
    bucket_ = NewBucketName("qel-file");
    Store store(*server_, ClientSettings());
    store.environment->CreateContainer(bucket_, false);
  }

  // Limits for parallel writes and reads and the chunk size, passed through to ClientSettings
  // unchanged.
  static ClientSettings Settings(uint32_t writes, uint32_t reads, uint32_t chunkSize = 0) {
    ClientSettings settings;
    settings.MaxParallelWrites = writes;
    settings.MaxParallelReads = reads;
    settings.FileChunkSize = chunkSize;
    return settings;
  }

  // Each byte becomes one UTF-16 unit; multibyte UTF-8 text is not decoded.
  static std::u16string Wide(const std::string& text) { return {text.begin(), text.end()}; }
  // The S3 environment's stat of `key` in the test's bucket.
  DirEntry Stat(Store& store, const std::string& key) {
    DirEntry entry;
    store.environment->GetDirectoryEntry(entry, u"/" + Wide(bucket_ + "/" + key));
    return entry;
  }

  std::string Check(const std::string& arguments) { return Independent(*server_, arguments); }
  // The key is single-quoted so that ShellWords keeps it one word even with blanks.
  std::string Head(const std::string& key) { return Check("head " + bucket_ + " '" + key + "'"); }
  std::vector<std::string> List(const std::string& bucket, const std::string& prefix) {
    // Splits the output at newlines; empty output gives no keys, and "a\nb" gives {"a", "b"}.
    std::string out = Check("list " + bucket + " '" + prefix + "'");
    std::vector<std::string> keys;
    for (size_t at = 0; !out.empty() && at != std::string::npos;) {
      size_t end = out.find('\n', at);
      keys.push_back(out.substr(at, end == std::string::npos ? end : end - at));
      at = end == std::string::npos ? end : end + 1;
    }
    return keys;
  }
  // The bodies of `keys` joined, as the independent client reads them.
  std::vector<uint8_t> Objects(const std::string& bucket, const std::vector<std::string>& keys) {
    // Named per process so parallel test processes do not share the file.
    std::string path = ::testing::TempDir() + "/rest_file_objects." + std::to_string(getpid());
    std::string arguments = "get " + bucket + " " + path;
    for (const std::string& key : keys) arguments += " '" + key + "'";
    // The get command prints nothing on success; anything else is reported as a failure.
    EXPECT_EQ(Check(arguments), "");
    std::vector<uint8_t> bytes = ReadLocalFile(path);
    unlink(path.c_str());
    return bytes;
  }
  void PutLocal(const std::string& key, const std::vector<uint8_t>& bytes,
                const std::string& metadata) {
    std::string path = ::testing::TempDir() + "/rest_file_put." + std::to_string(getpid());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    // `metadata` follows the local path as further words of the put command.
    EXPECT_EQ(Check("put " + bucket_ + " '" + key + "' " + path + " " + metadata), "");
    unlink(path.c_str());
  }

  // Finds `"name": ` in the JSON text; a quoted value is returned without its quotes, any other up
  // to the next comma or brace, and a missing name gives "". For {"length": 42} that is "42".
  static std::string Field(const std::string& json, const std::string& name) {
    std::string quoted = "\"" + name + "\": ";
    size_t at = json.find(quoted);
    if (at == std::string::npos) return "";
    at += quoted.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
  }

  static inline ::Testing::S3Server* server_ = nullptr;
  std::string bucket_;
};

}  // namespace Network::Storage::Testing
