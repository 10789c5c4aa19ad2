// PathLocks: keeps the requests of one mount that look a file up by its
// path apart from those that change what the path names, and serves them
// in the order they asked.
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
// Guards are served in turn. Each key has a queue of the guards held or
// asked for on it, in the order they asked; a guard joins the queues of all
// its keys in one step, so any two guards stand in the same order on every
// key they share. A guard is granted once, on each of its keys, no guard
// ahead of it conflicts with it: readings share with readings, a change
// shares with nothing. So a guard waits only for guards that were held or
// asked for on its names before it asked; a reading that comes after a
// waiting change waits for it, and a steady stream of calls of any kind on
// either name of a rename cannot hold the rename off. Guards on other keys
// never meet.
//
// Folders are guarded apart from the names in them: a request that puts a
// name into a folder (a creation, mkdir, a rename into it) holds the folder
// with Filling, and rmdir holds it with Emptying, so that it neither
// removes the folder under such a request nor answers before it. Fillings
// share a folder, an Emptying shares it with nothing, served in turn as
// above. Placing and RemovingFolder take a folder guard and then the path
// guards, the one order that is safe:
//
//   {
//     PathLocks::Placing placing(locks, u"/d/f");  // create d/f
//     ...  // no rmdir of /d, and no open, stat or change of /d/f
//   }
//
// Why no set of requests waits on itself: a request takes at most one
// folder guard, then at most one path guard, which names all of its keys at
// once. The holder of a path guard waits for no guard, so it lets go. A
// waiting path guard waits only for guards ahead of it in its queues, which
// asked earlier; the earliest waiting one waits only for holders, and is
// served when they let go. So every path guard is served, and in turn every
// holder of a folder guard, which waits at most for path guards, lets go;
// folder guards are then served in turn the same way. A ring would need a
// holder of a path guard waiting for a folder guard, or a guard waiting for
// one that asked after it, and neither happens.
//
// Threads: any thread. Every guard blocks the calling thread, never with a
// lock of the caller's held by this class. A request holds at most one
// folder guard and one path guard, and takes the folder guard first.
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
  // One guard, from the moment it asks until it lets go.
  struct Request {
    std::vector<std::u16string> keys;  // no empty key, no repeat
    bool exclusive = false;
    bool granted = false;
    std::condition_variable turn;  // told once `granted`
  };
  // By key, the requests held or waiting on it in the order they asked;
  // only keys in use.
  using Table = std::map<std::u16string, std::vector<Request*>>;

  // Asks for `keys` of `table` on construction, and waits its turn; lets
  // go on destruction. Empty keys and repeats are ignored.
  class Guard {
   protected:
    Guard(PathLocks& locks, Table& table, std::vector<std::u16string> keys, bool exclusive);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PathLocks& locks_;
    Table& table_;
    Request request_;
  };

 public:
  PathLocks() = default;
  PathLocks(const PathLocks&) = delete;
  PathLocks& operator=(const PathLocks&) = delete;

  // Held while a request reads what `key` names; an empty key holds nothing.
  class Reading : private Guard {
   public:
    Reading(PathLocks& locks, std::u16string key) : Guard(locks, locks.paths_, {std::move(key)}, false) {}
  };

  // Held while a request changes what `keys` name; empty keys and repeats
  // are ignored.
  class Changing : private Guard {
   public:
    Changing(PathLocks& locks, std::initializer_list<std::u16string> keys)
        : Guard(locks, locks.paths_, std::vector<std::u16string>(keys), true) {}
    Changing(PathLocks& locks, std::vector<std::u16string> keys) : Guard(locks, locks.paths_, std::move(keys), true) {}
  };

  // Held while a request puts a name into the folder `folder`; an empty key
  // (the root, which is never removed) holds nothing.
  class Filling : private Guard {
   public:
    Filling(PathLocks& locks, std::u16string folder) : Guard(locks, locks.folders_, {std::move(folder)}, false) {}
  };

  // Held while rmdir removes the folder `folder`; an empty key holds nothing.
  class Emptying : private Guard {
   public:
    Emptying(PathLocks& locks, std::u16string folder) : Guard(locks, locks.folders_, {std::move(folder)}, true) {}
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
  // With mutex_ held: whether no request ahead of `request` on any of its
  // keys in `table` conflicts with it.
  static bool MayGoLocked(const Table& table, const Request& request);
  // With mutex_ held: grants, and tells, each waiting request on `key` of
  // `table` that may now go.
  static void GrantLocked(const Table& table, const std::u16string& key);

  std::mutex mutex_;  // guards paths_, folders_ and every Request's `granted`
  Table paths_;       // Reading and Changing
  Table folders_;     // Filling (as readings) and Emptying (as a change)
};

}  // namespace Network::Storage::Backend
