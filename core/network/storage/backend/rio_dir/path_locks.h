// PathLocks: keeps the requests of one mount that look a file up by its
// path apart from those that change what the path names.
//
//   PathLocks locks;
//   {
//     PathLocks::Changing changing(locks, {u"/f", u"/g"});  // rename f to g
//     ...  // no open or stat of /f or /g runs until `changing` is gone
//   }
//   {
//     PathLocks::Reading reading(locks, u"/g");  // open or stat of g
//     ...
//   }
//
// A rename, rename_safe, unlink or swap is several store requests (marks,
// copy, deletes, a last metadata rewrite); an open that reads a head between
// two of them writes its stale record back over the new one, and a stat runs
// the recovery of interrupted renames against a rename that is still under
// way. Paths are keys as the mount handler normalises them ("/f"), so every
// spelling of one path is one key.
//
// A change waits until no other change holds any of its keys, takes all of
// them at once, then waits until the readers already under way have ended;
// readers that come later wait for the change. So changes never deadlock
// with each other, and a steady stream of readers cannot hold a change off.
//
// Threads: any thread. Both guards block the calling thread, never with a
// lock of the caller's held by this class. A thread must not take a second
// guard on a key while it holds one on it.
#pragma once

#include <condition_variable>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Network::Storage::Backend {

class PathLocks {
 public:
  PathLocks() = default;
  PathLocks(const PathLocks&) = delete;
  PathLocks& operator=(const PathLocks&) = delete;

  // Held while a request reads what `key` names; an empty key holds nothing.
  class Reading {
   public:
    Reading(PathLocks& locks, std::u16string key);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    PathLocks& locks_;
    const std::u16string key_;
  };

  // Held while a request changes what `keys` name; empty keys and repeats
  // are ignored.
  class Changing {
   public:
    Changing(PathLocks& locks, std::initializer_list<std::u16string> keys);
    ~Changing();
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;

   private:
    PathLocks& locks_;
    std::vector<std::u16string> keys_;
  };

 private:
  struct Use {
    int readers = 0;
    bool changing = false;
  };
  // With mutex_ held: drops `key`'s record once nothing uses it.
  void ForgetIfUnusedLocked(const std::u16string& key);

  std::mutex mutex_;               // guards uses_
  std::condition_variable freed_;  // a reader ended or a change let go
  std::map<std::u16string, Use> uses_;  // only keys in use
};

}  // namespace Network::Storage::Backend
