/*
 * qelfs_host: a small host of libqel_backend_s3.so. It loads the library
 * with dlopen, mounts the bucket a settings file describes, copies a local
 * file into it, reads it back and compares, lists the folder, stats,
 * renames and removes, and unmounts, printing each step with its status and
 * the throughput of the copy and of the read.
 *
 *   qelfs_host <library.so> <settings.xml> <local-file> [<folder>]
 *
 * <folder> is the path below the mount's root that the program creates and
 * removes again (default "qelfs-host-<pid>"). The exit status is 0 when
 * every step succeeded.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "qelfs.h"

/* Each step waits this long for its callback before giving up. */
#define STEP_TIMEOUT_SECONDS 600
/* 8 MiB, the size of each append and each read request. */
#define PIECE (8u << 20)

/* The signatures through which the two symbols found with dlsym are called. */
typedef void (*mount_fn)(const qelfs_params_t*, qelfs_mount_t*, qelfs_callback_t, void*);
typedef void (*umount_fn)(const qelfs_mount_t*, qelfs_callback_t, void*);

/* One call's answer. */
struct answer {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  /* Set by on_answer. Waiting on this flag rather than on the signal alone means an answer that
     arrives before await locks the mutex is not lost. */
  int done;
  int status;
};

static void answer_init(struct answer* a) {
  pthread_condattr_t attr;
  pthread_mutex_init(&a->mutex, NULL);
  pthread_condattr_init(&attr);
  /* The condition waits on the monotonic clock, the same clock await takes its deadline from, so
     changes to the wall clock do not stretch or cut the wait. */
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&a->cond, &attr);
  pthread_condattr_destroy(&attr);
  a->done = 0;
  /* Stays -1 until the callback writes a real status. */
  a->status = -1;
}

static void answer_destroy(struct answer* a) {
  pthread_cond_destroy(&a->cond);
  pthread_mutex_destroy(&a->mutex);
}

/* Passed to every library call, with that call's answer record as context. */
static void on_answer(void* context, int status) {
  struct answer* a = context;
  pthread_mutex_lock(&a->mutex);
  a->status = status;
  a->done = 1;
  pthread_cond_signal(&a->cond);
  pthread_mutex_unlock(&a->mutex);
}

/* The callback's status, or -1 when it did not come in time (the answer
 * record is then left alive, since the library may still write to it). */
static int await(struct answer* a) {
  struct timespec deadline;
  int status;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += STEP_TIMEOUT_SECONDS;
  pthread_mutex_lock(&a->mutex);
  /* Loops because a timed wait can wake without the flag set. The deadline is absolute, so
     repeated wakeups do not extend it. */
  while (!a->done) {
    if (pthread_cond_timedwait(&a->cond, &a->mutex, &deadline) == ETIMEDOUT) {
      pthread_mutex_unlock(&a->mutex);
      return -1;
    }
  }
  status = a->status;
  pthread_mutex_unlock(&a->mutex);
  answer_destroy(a);
  return status;
}

/* Starts a call with a fresh answer record and waits for it. */
#define CALL(status, call_expr)                                 \
  do {                                                          \
    struct answer* a_ = malloc(sizeof *a_);                     \
    if (!a_) { (status) = -1; break; }                          \
    answer_init(a_);                                            \
    { struct answer* ctx = a_; call_expr; }                     \
    (status) = await(a_);                                       \
    if ((status) != -1) free(a_);                               \
  } while (0)

/* Counts every step that went wrong anywhere in the program. Both main's exit status and copy_in's
   result are read from it. */
static int failures;

static int report(const char* step, int status) {
  if (status == -1) {
    printf("%-28s no answer within %d s\n", step, STEP_TIMEOUT_SECONDS);
  } else {
    /* Any nonzero status, -1 included, counts as a failure. */
    printf("%-28s status 0x%x%s\n", step, (unsigned)status, status == 0 ? " (ok)" : "");
  }
  fflush(stdout);
  if (status != 0) ++failures;
  return status;
}

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void report_speed(const char* what, uint64_t bytes, double seconds) {
  /* Converts to MiB per second: 16777216 bytes in 2 s prints 8.0 MiB/s. A zero duration prints 0
     rather than dividing. */
  double mib = (double)bytes / (1024.0 * 1024.0);
  printf("%-28s %" PRIu64 " bytes in %.3f s: %.1f MiB/s\n", what, bytes, seconds,
         seconds > 0 ? mib / seconds : 0.0);
  fflush(stdout);
}

/* Copies the local file into `path` through appends; returns the bytes. */
static int copy_in(const qelfs_mount_t* m, const char* path, FILE* local, uint64_t* total) {
  uint64_t fh = 0;
  int status;
  unsigned char* buffer = malloc(PIECE);
  if (!buffer) return report("copy: buffer", -1);
  *total = 0;
  /* ctx is the fresh answer record that CALL declares around the call. The file is created, or
     truncated to empty, for writing. */
  CALL(status, m->ops->open(m->handle, path, QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_TRUNCATE, &fh,
                            on_answer, ctx));
  if (report("open for writing", status) != 0) {
    free(buffer);
    return status;
  }
  for (;;) {
    size_t n = fread(buffer, 1, PIECE, local);
    qelfs_append_status_t appended = {0, 0};
    /* fread gives 0 both at end of file and on a read error; either ends the copy. */
    if (n == 0) break;
    CALL(status, m->ops->append(m->handle, fh, buffer, n, 0, &appended, on_answer, ctx));
    /* A short append counts as a failure and is reported as -1 when the status itself was 0. */
    if (status != 0 || appended.written != n) {
      report("append", status != 0 ? status : -1);
      break;
    }
    *total += n;
  }
  /* Sync and close run even after a failed append, so the handle is released. */
  CALL(status, m->ops->sync(m->handle, fh, on_answer, ctx));
  report("sync", status);
  CALL(status, m->ops->close(m->handle, fh, on_answer, ctx));
  report("close", status);
  free(buffer);
  /* Returns 1 when any step so far has failed, not just the steps in here, so a failed mkdir also
     suppresses the copy speed. */
  return failures ? 1 : 0;
}

/* Reads `path` back and compares it with the local file. */
static int read_back(const qelfs_mount_t* m, const char* path, FILE* local, uint64_t expected) {
  uint64_t fh = 0, offset = 0;
  int status, same = 1;
  unsigned char* remote = malloc(PIECE);
  unsigned char* mine = malloc(PIECE);
  if (!remote || !mine) {
    free(remote);
    free(mine);
    return report("read: buffers", -1);
  }
  CALL(status, m->ops->open(m->handle, path, QELFS_O_READ, &fh, on_answer, ctx));
  if (report("open for reading", status) == 0) {
    /* copy_in left the local file at its end, so reading restarts from its first byte. */
    rewind(local);
    for (;;) {
      uint64_t done = 0;
      size_t n;
      /* Requests PIECE bytes at the running offset. done says how many came, and 0 marks the end
         of the file. */
      CALL(status, m->ops->read(m->handle, fh, remote, PIECE, offset, &done, on_answer, ctx));
      if (status != 0) {
        report("read", status);
        break;
      }
      if (done == 0) break;
      n = fread(mine, 1, done, local);
      /* Each remote chunk is compared with the same number of bytes from the local file. A short
         local read also marks a difference. */
      if (n != done || memcmp(mine, remote, done) != 0) same = 0;
      offset += done;
    }
    CALL(status, m->ops->close(m->handle, fh, on_answer, ctx));
    report("close", status);
  }
  /* Catches a remote file shorter than what was copied, since the loop above only compares what
     was read. */
  if (offset != expected) same = 0;
  printf("%-28s %s (%" PRIu64 " of %" PRIu64 " bytes)\n", "compare", same ? "identical" : "DIFFERENT", offset,
         expected);
  if (!same) ++failures;
  free(remote);
  free(mine);
  return same ? 0 : 1;
}

static void list_folder(const qelfs_mount_t* m, const char* folder) {
  uint64_t dh = 0;
  int status;
  unsigned char* buffer = malloc(QELFS_READDIR_MIN_BUFFER);
  if (!buffer) {
    report("opendir: buffer", -1);
    return;
  }
  CALL(status, m->ops->opendir(m->handle, folder, &dh, on_answer, ctx));
  if (report("opendir", status) == 0) {
    int ended = 0;
    while (!ended) {
      /* Each batch hands the library the buffer and its capacity, and st.size then gives how many
         bytes were filled. */
      qelfs_readdir_status_t st = {buffer, QELFS_READDIR_MIN_BUFFER};
      uint64_t pos = 0;
      CALL(status, m->ops->readdir(m->handle, dh, &st, on_answer, ctx));
      if (report("readdir", status) != 0) break;
      /* Entries are laid out as an 8-byte ino, a 2-byte name length, a type byte and the name, so
         an entry with name length 5 at pos 0 puts the next at 16. The check keeps ino and length
         within the filled bytes. */
      while (pos + 10 <= st.size) {
        uint64_t ino;
        uint16_t name_len;
        /* memcpy reads the fields whatever their alignment in the buffer. */
        memcpy(&ino, buffer + pos, 8);
        memcpy(&name_len, buffer + pos + 8, 2);
        /* A zero name length marks the end of the listing. Otherwise, once the batch is used up,
           another is requested. */
        if (name_len == 0) {
          ended = 1;
          break;
        }
        printf("    %s %s (ino %" PRIu64 ")\n", buffer[pos + 10] == QELFS_DT_DIR ? "dir " : "file",
               (const char*)buffer + pos + 11, ino);
        pos += 11 + name_len;
      }
    }
    CALL(status, m->ops->closedir(m->handle, dh, on_answer, ctx));
    report("closedir", status);
  }
  free(buffer);
}

/* Runs mount, mkdir, copy, read back, listing, stat, rename, unlink, rmdir and unmount in that
   order. After a successful mount, each later step runs even when an earlier one failed, and each
   failure is counted. */
int main(int argc, char** argv) {
  void* library;
  mount_fn do_mount;
  umount_fn do_umount;
  qelfs_params_t params;
  qelfs_mount_t m = {NULL, NULL, 0};
  qelfs_stat_t st;
  FILE* local;
  /* The paths hold the folder plus "/data.renamed". snprintf truncates rather than overflowing if
     an argument is longer. */
  char folder[256], path[512], renamed[512];
  uint64_t total = 0;
  double start;
  int status;

  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: %s <library.so> <settings.xml> <local-file> [<folder>]\n", argv[0]);
    return 2;
  }
  if (argc == 5) {
    snprintf(folder, sizeof folder, "%s", argv[4]);
  } else {
    snprintf(folder, sizeof folder, "qelfs-host-%ld", (long)getpid());
  }
  snprintf(path, sizeof path, "%s/data", folder);
  snprintf(renamed, sizeof renamed, "%s/data.renamed", folder);
  local = fopen(argv[3], "rb");
  if (!local) {
    fprintf(stderr, "cannot open %s: %s\n", argv[3], strerror(errno));
    return 2;
  }
  /* RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
     than mid-run. RTLD_LOCAL keeps the library's symbols from satisfying later loads. */
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    fclose(local);
    return 2;
  }
  do_mount = (mount_fn)dlsym(library, "qelfs_mount");
  do_umount = (umount_fn)dlsym(library, "qelfs_umount");
  if (!do_mount || !do_umount) {
    fprintf(stderr, "%s lacks qelfs_mount or qelfs_umount\n", argv[1]);
    fclose(local);
    return 2;
  }

  params.settings_path = argv[2];
  CALL(status, do_mount(&params, &m, on_answer, ctx));
  /* Without a mount there are no ops to call, so the program stops here. */
  if (report("mount", status) != 0) {
    fclose(local);
    return 1;
  }
  printf("%-28s ops_size %" PRIu64 "\n", "", m.ops_size);

  CALL(status, m.ops->mkdir(m.handle, folder, on_answer, ctx));
  report("mkdir", status);

  start = now_seconds();
  /* The clock starts before the copy, and the speed is printed only when copy_in returns 0. */
  if (copy_in(&m, path, local, &total) == 0) report_speed("copy into the bucket", total, now_seconds() - start);
  start = now_seconds();
  if (read_back(&m, path, local, total) == 0) report_speed("read back", total, now_seconds() - start);

  list_folder(&m, folder);

  memset(&st, 0, sizeof st);
  CALL(status, m.ops->stat(m.handle, path, &st, on_answer, ctx));
  if (report("stat", status) == 0) {
    printf("%-28s size %" PRIu64 ", blksize %" PRIu64 ", mtime %" PRIu64 " ms\n", "", st.size, st.blksize,
           st.mtime);
    /* The stat size must equal the bytes copied in. */
    if (st.size != total) ++failures;
  }
  CALL(status, m.ops->rename(m.handle, path, renamed, on_answer, ctx));
  report("rename", status);
  /* The file is removed under its new name, so rmdir meets the folder without the one file this
     program created in it. */
  CALL(status, m.ops->unlink(m.handle, renamed, on_answer, ctx));
  report("unlink", status);
  CALL(status, m.ops->rmdir(m.handle, folder, on_answer, ctx));
  report("rmdir", status);

  CALL(status, do_umount(&m, on_answer, ctx));
  report("unmount", status);
  fclose(local);
  /* The library is left loaded: a callback that never came may still run. */
  printf("%s\n", failures ? "FAILED" : "all steps succeeded");
  return failures ? 1 : 0;
}
