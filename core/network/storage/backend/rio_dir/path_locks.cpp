#include "core/network/storage/backend/rio_dir/path_locks.h"

#include <algorithm>
#include <utility>

namespace Network::Storage::Backend {

void PathLocks::ForgetIfUnusedLocked(const std::u16string& key) {
  auto found = uses_.find(key);
  if (found != uses_.end() && found->second.readers == 0 && !found->second.changing) uses_.erase(found);
}

PathLocks::Reading::Reading(PathLocks& locks, std::u16string key) : locks_(locks), key_(std::move(key)) {
  if (key_.empty()) return;
  std::unique_lock<std::mutex> lock(locks_.mutex_);
  locks_.freed_.wait(lock, [this] {
    auto found = locks_.uses_.find(key_);
    return found == locks_.uses_.end() || !found->second.changing;
  });
  ++locks_.uses_[key_].readers;
}

PathLocks::Reading::~Reading() {
  if (key_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(locks_.mutex_);
    --locks_.uses_[key_].readers;
    locks_.ForgetIfUnusedLocked(key_);
  }
  locks_.freed_.notify_all();
}

PathLocks::Changing::Changing(PathLocks& locks, std::initializer_list<std::u16string> keys) : locks_(locks) {
  for (const std::u16string& key : keys) {
    if (!key.empty() && std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
  }
  if (keys_.empty()) return;
  std::unique_lock<std::mutex> lock(locks_.mutex_);
  // All keys at once: a change holding some while waiting for others could
  // wait on a change that waits on it.
  locks_.freed_.wait(lock, [this] {
    return std::none_of(keys_.begin(), keys_.end(), [this](const std::u16string& key) {
      auto found = locks_.uses_.find(key);
      return found != locks_.uses_.end() && found->second.changing;
    });
  });
  for (const std::u16string& key : keys_) locks_.uses_[key].changing = true;
  locks_.freed_.wait(lock, [this] {
    return std::all_of(keys_.begin(), keys_.end(),
                       [this](const std::u16string& key) { return locks_.uses_[key].readers == 0; });
  });
}

PathLocks::Changing::~Changing() {
  if (keys_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(locks_.mutex_);
    for (const std::u16string& key : keys_) {
      locks_.uses_[key].changing = false;
      locks_.ForgetIfUnusedLocked(key);
    }
  }
  locks_.freed_.notify_all();
}

std::u16string PathLocks::FolderOf(const std::u16string& key) {
  const size_t slash = key.rfind(u'/');
  if (slash == std::u16string::npos || slash == 0) return std::u16string();
  return key.substr(0, slash);
}

void PathLocks::ForgetFolderIfUnusedLocked(const std::u16string& folder) {
  auto found = folders_.find(folder);
  if (found != folders_.end() && found->second.readers == 0 && !found->second.changing) folders_.erase(found);
}

PathLocks::Filling::Filling(PathLocks& locks, std::u16string folder) : locks_(locks), folder_(std::move(folder)) {
  if (folder_.empty()) return;
  std::unique_lock<std::mutex> lock(locks_.mutex_);
  locks_.freed_.wait(lock, [this] {
    auto found = locks_.folders_.find(folder_);
    return found == locks_.folders_.end() || !found->second.changing;
  });
  ++locks_.folders_[folder_].readers;
}

PathLocks::Filling::~Filling() {
  if (folder_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(locks_.mutex_);
    --locks_.folders_[folder_].readers;
    locks_.ForgetFolderIfUnusedLocked(folder_);
  }
  locks_.freed_.notify_all();
}

PathLocks::Emptying::Emptying(PathLocks& locks, std::u16string folder) : locks_(locks), folder_(std::move(folder)) {
  if (folder_.empty()) return;
  std::unique_lock<std::mutex> lock(locks_.mutex_);
  // Marked before the fillings under way end, so that later ones wait and a
  // stream of them cannot hold the removal off.
  locks_.freed_.wait(lock, [this] {
    auto found = locks_.folders_.find(folder_);
    return found == locks_.folders_.end() || !found->second.changing;
  });
  locks_.folders_[folder_].changing = true;
  locks_.freed_.wait(lock, [this] { return locks_.folders_[folder_].readers == 0; });
}

PathLocks::Emptying::~Emptying() {
  if (folder_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(locks_.mutex_);
    locks_.folders_[folder_].changing = false;
    locks_.ForgetFolderIfUnusedLocked(folder_);
  }
  locks_.freed_.notify_all();
}

}  // namespace Network::Storage::Backend
