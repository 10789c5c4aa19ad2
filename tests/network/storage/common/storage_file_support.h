// Test support for the storage file objects and the folder view: a stored
// file that records every call on its way to the real one, and an
// environment that hands such files out, counts stats and can fail them.
//
//   auto environment = std::make_shared<RecordingEnvironment>(s3Environment, 30);
//   auto file = MakeReadOnlyFile(environment, u"/bucket/a", false);
//   environment->Calls(u"/bucket/a");   // {"ChangeLock(3,0)", ...}
//
// Without an inner environment the stored files are empty and accept every
// write, so the lock and adapter tables run without a server.
#pragma once

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/task.h"

namespace Network::Storage::Testing {

inline Common::Error TestError(uint32_t code) {
  return Common::Error(code, "injected", Common::ErrorLocation{1, "test", "test", 1});
}

// One stored file's calls and its injected faults, shared between the file
// and the test; every member is guarded by `mutex`.
struct FileLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<int64_t> renewalTimes;  // GetTickCount of each RenewLock
  // Call name ("ChangeLock", "Append", ...) -> error thrown instead of it.
  std::map<std::string, Common::Error> faults;
  // Read delivers this many bytes at most, then throws faults["Read"].
  uint64_t readLimit = ~uint64_t{0};
  // Called inside RenewLock and ChangeLock, without the mutex (a test's gate).
  std::function<void()> renewHook;
  std::function<void()> changeHook;
  // The answer of GetAllocInfo when no fault is set.
  uint64_t allocBlock = 0, allocUnit = 0;
  std::vector<uint64_t> allocValues;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(mutex);
    size_t n = 0;
    for (const std::string& call : calls) n += call.rfind(prefix, 0) == 0;
    return n;
  }
  // Waits until `prefix` has been called `n` times; false after 20 s.
  bool WaitFor(const std::string& prefix, size_t n) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(20), [&] {
      size_t seen = 0;
      for (const std::string& call : calls) seen += call.rfind(prefix, 0) == 0;
      return seen >= n;
    });
  }
};

class RecordingFile final : public File {
 public:
  RecordingFile(std::shared_ptr<File> inner, std::shared_ptr<FileLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  uint64_t GetSize() override {
    Record("GetSize");
    return inner_ ? inner_->GetSize() : 0;
  }
  void ChangeLock(LockLevel oldLevel, LockLevel newLevel) override {
    if (log_->changeHook) log_->changeHook();
    Record("ChangeLock(" + std::to_string(oldLevel) + "," + std::to_string(newLevel) + ")");
    if (inner_) inner_->ChangeLock(oldLevel, newLevel);
  }
  void Unlock(LockLevel oldLevel) override {
    Record("Unlock(" + std::to_string(oldLevel) + ")");
    if (inner_) inner_->Unlock(oldLevel);
  }
  void RenewLock(LockLevel level) override {
    if (log_->renewHook) log_->renewHook();
    {
      std::lock_guard<std::mutex> hold(log_->mutex);
      log_->renewalTimes.push_back(GetTickCount());
    }
    Record("RenewLock(" + std::to_string(level) + ")");
    if (inner_) inner_->RenewLock(level);
  }
  void StartSequentialRead(uint64_t offset, uint64_t length) override {
    Record("StartSequentialRead(" + std::to_string(offset) + "," + std::to_string(length) + ")");
    if (inner_) inner_->StartSequentialRead(offset, length);
  }
  void Read(uint64_t offset, void* buffer, uint64_t length, uint64_t& done,
            uint32_t flag) override {
    uint64_t limit;
    {
      std::lock_guard<std::mutex> hold(log_->mutex);
      limit = log_->readLimit;
    }
    const bool partial = length > limit;
    Record("Read(" + std::to_string(offset) + "," + std::to_string(length) + "," +
               std::to_string(flag) + ")",
           !partial);
    done = 0;
    if (inner_) inner_->Read(offset, buffer, partial ? limit : length, done, flag);
    if (partial) Common::ThrowError(Fault("Read"));
  }
  void Append(const void* data, uint64_t length) override {
    Record("Append(" + std::to_string(length) + ")");
    if (inner_) inner_->Append(data, length);
  }
  void Flush() override {
    Record("Flush");
    if (inner_) inner_->Flush();
  }
  void ApplySparse(const std::vector<SparseRange>& ranges) override {
    std::string text = "ApplySparse(";
    for (const SparseRange& range : ranges)
      text += "[" + std::to_string(range.start) + "," + std::to_string(range.end) + ")";
    Record(text + ")");
    if (inner_) inner_->ApplySparse(ranges);
  }
  void GetAllocInfo(uint64_t offset, uint64_t& block, uint64_t& unit,
                    std::vector<uint64_t>& values) override {
    Record("GetAllocInfo(" + std::to_string(offset) + ")");
    std::lock_guard<std::mutex> hold(log_->mutex);
    block = log_->allocBlock;
    unit = log_->allocUnit;
    values = log_->allocValues;
  }
  std::string GetSwapContentContext() override {
    Record("GetSwapContentContext");
    if (inner_) return inner_->GetSwapContentContext();
    return "context";
  }
  void SwapContent(const std::string& context) override {
    Record("SwapContent(" + context + ")");
    if (inner_) inner_->SwapContent(context);
  }

 private:
  Common::Error Fault(const std::string& name) {
    std::lock_guard<std::mutex> hold(log_->mutex);
    auto found = log_->faults.find(name);
    return found == log_->faults.end() ? Common::Error() : found->second;
  }
  // Records the call, then throws its injected fault, if any and `throws`.
  void Record(const std::string& call, bool throws = true) {
    const std::string name = call.substr(0, call.find('('));
    Common::Error fault;
    {
      std::lock_guard<std::mutex> hold(log_->mutex);
      log_->calls.push_back(call);
      auto found = log_->faults.find(name);
      if (found != log_->faults.end()) fault = found->second;
    }
    log_->changed.notify_all();
    if (throws && fault.Failed()) Common::ThrowError(fault);
  }

  const std::shared_ptr<File> inner_;
  const std::shared_ptr<FileLog> log_;
};

class RecordingSettings final : public Settings {
 public:
  explicit RecordingSettings(uint64_t leaseMs) : leaseMs_(leaseMs) {}
  uint64_t GetLockRenewalInterval() const override { return leaseMs_; }
  uint64_t GetMetadataUpdateInterval() const override { return 600000; }

 private:
  const uint64_t leaseMs_;
};

// Hands out RecordingFiles, one log per path, and forwards everything else
// to the inner environment (when there is one).
class RecordingEnvironment final : public Environment {
 public:
  RecordingEnvironment(std::shared_ptr<Environment> inner, uint64_t leaseMs,
                       std::shared_ptr<TaskManager> taskManager = CreateTaskManager())
      : inner_(std::move(inner)), settings_(leaseMs), taskManager_(std::move(taskManager)) {}

  std::shared_ptr<FileLog> Log(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::shared_ptr<FileLog>& log = logs_[path];
    if (!log) log = std::make_shared<FileLog>();
    return log;
  }
  // Stats by path.
  size_t Stats(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return stats_[path];
  }
  size_t Listings() {
    std::lock_guard<std::mutex> hold(mutex_);
    return listings_;
  }
  // Every stat throws `error` from now on (success stops it).
  void FailStats(const Common::Error& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    statFault_ = error;
  }

  void ListDirectory(const std::u16string& path, DirEntryMap& entries) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++listings_;
    }
    Inner().ListDirectory(path, entries);
  }
  // The next `n` stats of `path` throw 0x40011 as a store's "no such
  // object" would, whatever the store holds.
  void MissNextStats(const std::u16string& path, int n) {
    std::lock_guard<std::mutex> hold(mutex_);
    misses_[path] = n;
  }

  void GetDirectoryEntry(DirEntry& entry, const std::u16string& path) override {
    Common::Error fault;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++stats_[path];
      fault = statFault_;
      if (int& misses = misses_[path]; misses > 0) {
        --misses;
        fault = TestError(Common::FileError::kNotFound.code);
      }
    }
    if (fault.Failed()) Common::ThrowError(fault);
    Inner().GetDirectoryEntry(entry, path);
  }
  void RemoveFile(const std::u16string& path) override { Inner().RemoveFile(path); }
  void RenameFile(const std::u16string& from, const std::u16string& to) override {
    Inner().RenameFile(from, to);
  }
  void GetDriveSize() override { Inner().GetDriveSize(); }
  std::shared_ptr<File> OpenFile(const std::u16string& path, uint32_t truncate) override {
    std::shared_ptr<File> inner = inner_ ? inner_->OpenFile(path, truncate) : nullptr;
    return std::make_shared<RecordingFile>(std::move(inner), Log(path));
  }
  void CreateDirectory(const std::u16string& path) override { Inner().CreateDirectory(path); }
  void RemoveDirectory(const std::u16string& path) override { Inner().RemoveDirectory(path); }
  Settings& GetSettings() override { return settings_; }
  std::shared_ptr<TaskManager> GetTaskManager() const override { return taskManager_; }
  uint64_t GetLockRenewalInterval() const override { return settings_.GetLockRenewalInterval(); }
  uint64_t GetMetadataUpdateInterval() const override { return 600000; }

 private:
  Environment& Inner() {
    if (!inner_) {
      Common::ThrowError(TestError(Common::FileError::kNotSupported.code));
    }
    return *inner_;
  }

  const std::shared_ptr<Environment> inner_;
  RecordingSettings settings_;
  const std::shared_ptr<TaskManager> taskManager_;
  std::mutex mutex_;
  std::map<std::u16string, std::shared_ptr<FileLog>> logs_;
  std::map<std::u16string, size_t> stats_;
  std::map<std::u16string, int> misses_;
  size_t listings_ = 0;
  Common::Error statFault_;
};

}  // namespace Network::Storage::Testing
