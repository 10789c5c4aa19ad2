#include "core/network/storage/backend/rio_dir/path_locks.h"

#include <algorithm>
#include <utility>

namespace Network::Storage::Backend {

void PathLocks::ForgetIfUnusedLocked(Table& table, const std::u16string& key) {
  auto found = table.find(key);
  if (found != table.end() && found->second.readers == 0 && !found->second.changing) table.erase(found);
}

std::u16string PathLocks::FolderOf(const std::u16string& key) {
  const size_t slash = key.rfind(u'/');
  if (slash == std::u16string::npos || slash == 0) return std::u16string();
  return key.substr(0, slash);
}

PathLocks::Reading::Reading(PathLocks& locks, Table& table, std::u16string key)
    : locks_(locks), table_(table), key_(std::move(key)) {
  if (key_.empty()) return;
  std::unique_lock<std::mutex> lock(locks_.mutex_);
  locks_.freed_.wait(lock, [this] {
    auto found = table_.find(key_);
    return found == table_.end() || !found->second.changing;
  });
  ++table_[key_].readers;
}

PathLocks::Reading::~Reading() {
  if (key_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(locks_.mutex_);
    --table_[key_].readers;
    ForgetIfUnusedLocked(table_, key_);
  }
  locks_.freed_.notify_all();
}

PathLocks::Changing::Changing(PathLocks& locks, Table& table, std::initializer_list<std::u16string> keys)
    : locks_(locks), table_(table) {
  for (const std::u16string& key : keys) {
    if (!key.empty() && std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
  }
  if (keys_.empty()) return;
  std::unique_lock<std::mutex> lock(locks_.mutex_);
  // All keys at once: a change holding some while waiting for others could
  // wait on a change that waits on it.
  locks_.freed_.wait(lock, [this] {
    return std::none_of(keys_.begin(), keys_.end(), [this](const std::u16string& key) {
      auto found = table_.find(key);
      return found != table_.end() && found->second.changing;
    });
  });
  // Marked before the readers under way end, so that later ones wait and a
  // stream of them cannot hold the change off.
  for (const std::u16string& key : keys_) table_[key].changing = true;
  locks_.freed_.wait(lock, [this] {
    return std::all_of(keys_.begin(), keys_.end(), [this](const std::u16string& key) { return table_[key].readers == 0; });
  });
}

PathLocks::Changing::~Changing() {
  if (keys_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(locks_.mutex_);
    for (const std::u16string& key : keys_) {
      table_[key].changing = false;
      ForgetIfUnusedLocked(table_, key);
    }
  }
  locks_.freed_.notify_all();
}

}  // namespace Network::Storage::Backend
