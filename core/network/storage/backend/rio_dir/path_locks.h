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
// Folders are guarded apart from the names in them: a request that puts a
// name into a folder (a creation, mkdir, a rename into it) holds the folder
// with Filling, and rmdir holds it with Emptying, so that it neither
// removes the folder under such a request nor answers before it. Placing
// and RemovingFolder take a folder guard and then the path guards, the one
// order that is safe:
//
//   {
//     PathLocks::Placing placing(locks, u"/d/f");  // create d/f
//     ...  // no rmdir of /d, and no open, stat or change of /d/f
//   }
//
// Fillings share a folder; an Emptying waits until no other holds it, marks
// it, then waits until the fillings under way have ended. A request takes at
// most one folder guard, and takes it before its path guards; since a path
// guard's holder never waits for a folder guard, no set of requests waits
// on itself.
//
// Threads: any thread. Every guard blocks the calling thread, never with a
// lock of the caller's held by this class. A thread must not take a second
// guard on a key while it holds one on it, nor a second folder guard.
#pragma once

#include <condition_variable>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Network::Storage::Backend {

class PathLocks {
 private:
  struct Use {
    int readers = 0;
    bool changing = false;
  };
  using Table = std::map<std::u16string, Use>;  // only keys in use

 public:
  PathLocks() = default;
  PathLocks(const PathLocks&) = delete;
  PathLocks& operator=(const PathLocks&) = delete;

  // Held while a request reads what `key` names; an empty key holds nothing.
  class Reading {
   public:
    Reading(PathLocks& locks, std::u16string key) : Reading(locks, locks.paths_, std::move(key)) {}
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   protected:
    Reading(PathLocks& locks, Table& table, std::u16string key);

   private:
    PathLocks& locks_;
    Table& table_;
    const std::u16string key_;
  };

  // Held while a request changes what `keys` name; empty keys and repeats
  // are ignored.
  class Changing {
   public:
    Changing(PathLocks& locks, std::initializer_list<std::u16string> keys) : Changing(locks, locks.paths_, keys) {}
    ~Changing();
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;

   protected:
    Changing(PathLocks& locks, Table& table, std::initializer_list<std::u16string> keys);

   private:
    PathLocks& locks_;
    Table& table_;
    std::vector<std::u16string> keys_;
  };

  // Held while a request puts a name into the folder `folder`; an empty key
  // (the root, which is never removed) holds nothing.
  class Filling : private Reading {
   public:
    Filling(PathLocks& locks, std::u16string folder) : Reading(locks, locks.folders_, std::move(folder)) {}
  };

  // Held while rmdir removes the folder `folder`; an empty key holds nothing.
  class Emptying : private Changing {
   public:
    Emptying(PathLocks& locks, std::u16string folder) : Changing(locks, locks.folders_, {std::move(folder)}) {}
  };

  // Held while a request puts a name at `key` (creates it, makes a folder
  // of it, renames `also` onto it): fills the folder holding `key`, then
  // changes `key` and `also`.
  class Placing {
   public:
    Placing(PathLocks& locks, const std::u16string& key, const std::u16string& also = std::u16string())
        : filling_(locks, FolderOf(key)), changing_(locks, {also, key}) {}

   private:
    Filling filling_;
    Changing changing_;
  };

  // Held while rmdir removes the folder `key`: empties it, then changes it.
  class RemovingFolder {
   public:
    RemovingFolder(PathLocks& locks, const std::u16string& key) : emptying_(locks, key), changing_(locks, {key}) {}

   private:
    Emptying emptying_;
    Changing changing_;
  };

  // The key of the folder that holds `key` ("/d" for "/d/f"); empty for the
  // root and for names directly in it, and for an empty key.
  static std::u16string FolderOf(const std::u16string& key);

 private:
  // With mutex_ held: drops `key`'s record in `table` once nothing uses it.
  static void ForgetIfUnusedLocked(Table& table, const std::u16string& key);

  std::mutex mutex_;               // guards paths_ and folders_
  std::condition_variable freed_;  // a guard let go
  Table paths_;    // Reading and Changing
  Table folders_;  // Filling (as readers) and Emptying (as a change)
};

}  // namespace Network::Storage::Backend
