#include "core/network/storage/backend/rio_dir/path_locks.h"

#include <algorithm>
#include <utility>

namespace Network::Storage::Backend {

std::u16string PathLocks::FolderOf(const std::u16string& key) {
  const size_t slash = key.rfind(u'/');
  if (slash == std::u16string::npos || slash == 0) return std::u16string();
  return key.substr(0, slash);
}

bool PathLocks::MayGoLocked(const Table& table, const Request& request) {
  for (const std::u16string& key : request.keys) {
    for (const Request* ahead : table.at(key)) {
      if (ahead == &request) break;
      if (ahead->exclusive || request.exclusive) return false;
    }
  }
  return true;
}

void PathLocks::GrantLocked(const Table& table, const std::u16string& key) {
  auto queue = table.find(key);
  if (queue == table.end()) return;
  for (Request* request : queue->second) {
    if (!request->granted && MayGoLocked(table, *request)) {
      request->granted = true;
      // Told with the mutex held: once it may see `granted`, the waiter may
      // end and take its condition with it.
      request->turn.notify_one();
    }
    // Nothing behind a change on this key may go before it.
    if (request->exclusive) break;
  }
}

PathLocks::Guard::Guard(PathLocks& locks, Table& table, std::vector<std::u16string> keys, bool exclusive)
    : locks_(locks), table_(table) {
  for (std::u16string& key : keys) {
    if (!key.empty() && std::find(request_.keys.begin(), request_.keys.end(), key) == request_.keys.end()) {
      request_.keys.push_back(std::move(key));
    }
  }
  if (request_.keys.empty()) return;
  request_.exclusive = exclusive;
  std::unique_lock<std::mutex> lock(locks_.mutex_);
  // All keys in one step: on every key it shares with another request, this
  // one stands on the same side of it, so two never wait on each other.
  for (const std::u16string& key : request_.keys) table_[key].push_back(&request_);
  request_.granted = MayGoLocked(table_, request_);
  request_.turn.wait(lock, [this] { return request_.granted; });
}

PathLocks::Guard::~Guard() {
  if (request_.keys.empty()) return;
  std::lock_guard<std::mutex> lock(locks_.mutex_);
  for (const std::u16string& key : request_.keys) {
    auto queue = table_.find(key);
    queue->second.erase(std::find(queue->second.begin(), queue->second.end(), &request_));
    if (queue->second.empty()) table_.erase(queue);
  }
  for (const std::u16string& key : request_.keys) GrantLocked(table_, key);
}

}  // namespace Network::Storage::Backend
