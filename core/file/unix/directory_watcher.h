// The polling watcher behind posix_dir's change notification.
//
// One thread per process looks at the modification time of every watched
// directory in turn, about once a second while ten or fewer are watched and
// every 100 ms times their number when more are, and calls a directory's
// callback once when the time it sees has changed. A report takes the
// directory out of the watch until its client re-arms it:
//
//   dir->EnableNotification(callback);   // watch; the present state is not reported
//   ...callback->Notify(changed) on the watcher thread...
//   dir->ResumeNotification();           // watch again, e.g. from inside Notify
//   dir->EnableNotification(nullptr);    // or destroy the directory
//
// A directory that cannot be stat'ed counts as one more state, so its
// disappearance and its reappearance are each reported like a change.
//
// Each watching directory holds a NotificationEntry, shared by reference
// count with the temporary directory that Notify receives, so either may
// give it up first. One mutex guards every entry, the ring of watched
// entries and the thread; Notify runs without it, so a callback may re-arm,
// replace or end the watch of the directory it is given or of the directory
// that enabled it. Callbacks are released without the mutex too, so their
// destructors may do the same.
//
// The thread starts with the first watch and runs until Stop, which the
// library's load-time initialisation registers for when it is unloaded or the
// process exits. While nothing is watched the thread sleeps without waking.
#pragma once

#include "core/common/error.h"

#include <cstdint>

class posix_dir;
class notification_callback;
struct NotificationEntry;

class DirectoryWatcher {
 public:
  // Gives `directory` a watch with `callback` (not null), which gains one
  // reference; a directory that watches already keeps its entry and changes
  // callbacks, and is watched again if a report had taken it out. Starts the
  // thread when none runs; when it cannot start, nothing changes and the
  // thread's start error is returned. Any thread that owns `directory`.
  static Common::Error Enable(posix_dir& directory, notification_callback* callback);

  // `directory` gives up its entry, if it has one; the entry and its
  // callback go with the last reference. Any thread that owns `directory`.
  static void Disable(posix_dir& directory) noexcept;

  // Watches `directory` again when it has an entry that a report took out of
  // the watch. Any thread that owns `directory`.
  static void Resume(posix_dir& directory) noexcept;

  // Ends the thread and waits for it, a report in progress included; the
  // watch stays off for the rest of the process. Nothing when no thread runs.
  // Any thread but the watcher's own; run at unload or exit.
  static void Stop() noexcept;

 private:
  // The thread's body.
  static uint32_t Watch(void* unused);
  // Hands a change of `entry` to `callback` through a temporary directory.
  static void Report(NotificationEntry* entry, notification_callback* callback) noexcept;
};
