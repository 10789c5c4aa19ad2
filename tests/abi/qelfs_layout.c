/* The host header's layout, compiled by a C compiler, and the two exports
 * answering through their callbacks from a library thread. */
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "host_answer.h"
#include "qelfs.h"

/* Checks the host header in two ways: at compile time it pins every offset, size and constant a
   64-bit C host relies on, and at run time it calls the two exports with null arguments. Each
   entry of the operation table is an 8-byte function pointer, so an entry's offset is 8 times its
   position and the table's size is 23 × 8 = 184. The run-time part expects each refused call to be
   answered exactly once, away from the calling thread, with status 0x4001f. The number of failed
   checks becomes the exit status. */
_Static_assert(sizeof(void*) == 8, "64-bit host");
_Static_assert(offsetof(qelfs_params_t, settings_path) == 0, "params");
_Static_assert(offsetof(qelfs_mount_t, handle) == 0, "mount.handle");
_Static_assert(offsetof(qelfs_mount_t, ops) == 8, "mount.ops");
_Static_assert(offsetof(qelfs_mount_t, ops_size) == 16, "mount.ops_size");
_Static_assert(sizeof(qelfs_mount_t) == 24, "mount");
/* Adding, removing or reordering an entry changes this size and every later offset asserted below,
   since a host reaches an entry only by its offset. */
_Static_assert(sizeof(qelfs_ops_t) == 184, "23 entries");
_Static_assert(offsetof(qelfs_ops_t, open) == 0, "open");
_Static_assert(offsetof(qelfs_ops_t, close) == 8, "close");
_Static_assert(offsetof(qelfs_ops_t, read) == 16, "read");
_Static_assert(offsetof(qelfs_ops_t, append) == 24, "append");
_Static_assert(offsetof(qelfs_ops_t, pad) == 32, "pad");
_Static_assert(offsetof(qelfs_ops_t, sync) == 40, "sync");
_Static_assert(offsetof(qelfs_ops_t, fstat) == 48, "fstat");
_Static_assert(offsetof(qelfs_ops_t, write) == 56, "write");
_Static_assert(offsetof(qelfs_ops_t, truncate) == 64, "truncate");
_Static_assert(offsetof(qelfs_ops_t, lock) == 72, "lock");
_Static_assert(offsetof(qelfs_ops_t, sparse) == 80, "sparse");
_Static_assert(offsetof(qelfs_ops_t, rename) == 88, "rename");
_Static_assert(offsetof(qelfs_ops_t, unlink) == 96, "unlink");
_Static_assert(offsetof(qelfs_ops_t, rmdir) == 104, "rmdir");
_Static_assert(offsetof(qelfs_ops_t, mkdir) == 112, "mkdir");
_Static_assert(offsetof(qelfs_ops_t, stat) == 120, "stat");
_Static_assert(offsetof(qelfs_ops_t, opendir) == 128, "opendir");
_Static_assert(offsetof(qelfs_ops_t, readdir) == 136, "readdir");
_Static_assert(offsetof(qelfs_ops_t, closedir) == 144, "closedir");
_Static_assert(offsetof(qelfs_ops_t, get_alloc_info) == 152, "get_alloc_info");
_Static_assert(offsetof(qelfs_ops_t, clone) == 160, "clone");
_Static_assert(offsetof(qelfs_ops_t, rename_safe) == 168, "rename_safe");
_Static_assert(offsetof(qelfs_ops_t, swap) == 176, "swap");
/* Eight 8-byte fields take 64 bytes, and the 128 reserved bytes bring the record to 192. */
_Static_assert(sizeof(qelfs_stat_t) == 192, "stat size");
_Static_assert(offsetof(qelfs_stat_t, dev) == 0, "dev");
_Static_assert(offsetof(qelfs_stat_t, ino) == 8, "ino");
_Static_assert(offsetof(qelfs_stat_t, size) == 16, "size");
_Static_assert(offsetof(qelfs_stat_t, blksize) == 24, "blksize");
_Static_assert(offsetof(qelfs_stat_t, alloc_size) == 32, "alloc_size");
_Static_assert(offsetof(qelfs_stat_t, atime) == 40, "atime");
_Static_assert(offsetof(qelfs_stat_t, mtime) == 48, "mtime");
_Static_assert(offsetof(qelfs_stat_t, ctime) == 56, "ctime");
_Static_assert(offsetof(qelfs_readdir_status_t, buffer) == 0, "readdir.buffer");
_Static_assert(offsetof(qelfs_readdir_status_t, size) == 8, "readdir.size");
_Static_assert(offsetof(qelfs_dirent_t, ino) == 0, "dirent.ino");
_Static_assert(offsetof(qelfs_dirent_t, name_len) == 8, "dirent.name_len");
_Static_assert(offsetof(qelfs_dirent_t, type) == 10, "dirent.type");
/* The packed attribute keeps the name directly after the 1-byte type at offset 11, with no padding
   after it. */
_Static_assert(offsetof(qelfs_dirent_t, name) == 11, "dirent.name");
_Static_assert(offsetof(qelfs_alloc_status_t, offset) == 0, "alloc.offset");
_Static_assert(offsetof(qelfs_alloc_status_t, entries) == 8, "alloc.entries");
_Static_assert(offsetof(qelfs_alloc_status_t, count) == 16, "alloc.count");
_Static_assert(offsetof(qelfs_alloc_status_t, unit_size) == 24, "alloc.unit_size");
_Static_assert(offsetof(qelfs_alloc_status_t, block_size) == 32, "alloc.block_size");
_Static_assert(offsetof(qelfs_append_status_t, written) == 0, "append.written");
_Static_assert(offsetof(qelfs_append_status_t, committed_size) == 8, "append.committed_size");
_Static_assert(QELFS_O_READ == 1 && QELFS_O_RDWR == 2 && QELFS_O_WRITE == 3, "access");
_Static_assert(QELFS_O_CREATE == 0x10 && QELFS_O_TRUNCATE == 0x20 && QELFS_O_EXCLUSIVE == 0x40 &&
                   QELFS_O_APPEND == 0x80 && QELFS_O_NO_SHARE_LOCK == 0x100,
               "flags");
_Static_assert(QELFS_LOCK_NONE == 0 && QELFS_LOCK_SHARED == 1 && QELFS_LOCK_EXCLUSIVE == 2, "locks");

/* Whether `a` was answered once, on a thread other than this one. */
static int wait_answer(struct answer* a) {
  /* This blocks until the callback has run at least once, so `called` and `thread` are already set
     when they are read. */
  await_answer(a);
  /* A callback that ran twice would have raised `called` above 1 by the time the return line reads
     it. */
  usleep(10000); /* a second answer would arrive now */
  /* Comparing with this thread rules out an answer given on the caller's thread, which the header
     allows only when the library has no thread of its own. */
  return a->called == 1 && !pthread_equal(a->thread, pthread_self());
}

/* Returns 1 for a failed check, so that `main` can add up the failures. */
static int check(const char* what, int ok) {
  if (!ok) fprintf(stderr, "failed: %s\n", what);
  return ok ? 0 : 1;
}

int main(void) {
  int failures = 0;
  struct answer a = ANSWER_INIT;
  qelfs_mount_t mount;
  memset(&mount, 0xAB, sizeof mount);
  qelfs_mount(NULL, &mount, on_answer, &a);
  failures += check("null params answered once on a library thread", wait_answer(&a));
  /* The status must be the same code the header gives for a mount handle that names no mount. */
  failures += check("null params answer invalid usage", a.status == 0x4001f);

  /* A fresh answer record is needed because `a` has already counted one call, and reusing it would
     make `called == 1` fail. */
  struct answer b = ANSWER_INIT;
  qelfs_umount(NULL, on_answer, &b);
  failures += check("null mount answered", wait_answer(&b) && b.status == 0x4001f);

  /* A callback that is null is simply not called. */
  qelfs_mount(NULL, NULL, NULL, NULL);
  /* There are three checks, so the exit status ranges from 0, when every check passed, to 3. */
  return failures;
}
