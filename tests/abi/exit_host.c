/* A host whose threads keep calling the library with a null mount handle
 * and with the handle of a finished mount while main returns: refused
 * calls must not change how the process ends, whatever the library's
 * threads are doing at that moment.
 *
 *   exit_host <library> <settings file>
 *
 * Exits 0 when the mount and unmount worked and the process ended on its
 * own; 1 when the setup failed. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "host_answer.h"
#include "host_library.h"
#include "qelfs.h"

static atomic_long refused;

static void on_refusal(void* context, int status) {
  (void)context;
  if (status == 0x4001f) atomic_fetch_add(&refused, 1);
}

static qelfs_ops_t ops;
static umount_fn umount;
static qelfs_mount_t finished;
static qelfs_mount_t null_record;

struct caller {
  const qelfs_mount_t* record;
  int unmounts; /* calls qelfs_umount instead of stat */
};

static void* keep_calling(void* argument) {
  const struct caller* caller = argument;
  static qelfs_stat_t st[4];
  const struct timespec pause = {0, 50000};
  for (unsigned i = 0;; ++i) {
    if (caller->unmounts) {
      umount(caller->record, on_refusal, NULL);
    } else {
      ops.stat(caller->record->handle, "f", &st[i % 4], on_refusal, NULL);
    }
    nanosleep(&pause, NULL);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <library> <settings file>\n", argv[0]);
    return 1;
  }
  if (load_and_mount(argv[1], argv[2], &finished, &umount) != 0) return 1;
  ops = *finished.ops;
  struct answer unmounted = ANSWER_INIT;
  umount(&finished, on_answer, &unmounted);
  if (await_answer(&unmounted) != 0) {
    fprintf(stderr, "umount: 0x%x\n", unmounted.status);
    return 1;
  }

  static const struct caller callers[] = {
      {&finished, 0}, {&null_record, 0}, {&finished, 0}, {&null_record, 0}, {&finished, 1}, {&null_record, 1},
  };
  for (size_t i = 0; i < sizeof callers / sizeof callers[0]; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, keep_calling, (void*)&callers[i]) != 0) return 1;
    pthread_detach(thread);
  }
  /* Long enough for every caller to be answered many times over. */
  while (atomic_load(&refused) < 200) usleep(1000);
  return 0;
}
