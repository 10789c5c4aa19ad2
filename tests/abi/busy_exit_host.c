/* A host that ends the process while a mount is live and busy: host
 * threads keep reading, appending, swapping, fstat'ing and stat'ing on four
 * open files, and one keeps asking to unmount, when the process exits with
 * status 7. However far the library's threads are with those calls, the
 * process must end with that status.
 *
 *   busy_exit_host <library> <settings file> <delay> <return|callback>
 *
 * <delay> is how long the calls go on, in seconds ("0.25"). Then "return"
 * returns 7 from main; "callback" has the next completion callback call
 * exit(7) on the library thread that runs it. Exits 1 when the setup failed,
 * 2 on bad arguments, 3 when no callback came to exit. */
#include <pthread.h>
#include <semaphore.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "host_answer.h"
#include "host_library.h"
#include "qelfs.h"

enum { kFiles = 4, kChunk = 4096 };

static umount_fn umount;
static qelfs_mount_t mounted;
static uint64_t handles[kFiles];
static atomic_int exit_from_callback;

/* One host thread's calls, one at a time: each waits for its answer. The
 * outputs live here, not on a stack, since the last call may still be
 * answered while the process ends. */
struct caller {
  void (*call)(struct caller*, unsigned round);
  sem_t answered;
  unsigned char buffer[kChunk];
  uint64_t done;
  qelfs_stat_t st;
  qelfs_append_status_t appended;
};

static void on_call_answer(void* context, int status) {
  (void)status;
  if (atomic_exchange(&exit_from_callback, 0)) exit(7);
  sem_post(&((struct caller*)context)->answered);
}

static void read_call(struct caller* c, unsigned round) {
  mounted.ops->read(mounted.handle, handles[round % kFiles], c->buffer, kChunk, 0, &c->done, on_call_answer, c);
}

static void append_call(struct caller* c, unsigned round) {
  mounted.ops->append(mounted.handle, handles[round % kFiles], c->buffer, kChunk, 0, &c->appended, on_call_answer,
                      c);
}

static void swap_call(struct caller* c, unsigned round) {
  unsigned pair = 2 * (round % 2);
  mounted.ops->swap(mounted.handle, handles[pair], handles[pair + 1], on_call_answer, c);
}

static void fstat_call(struct caller* c, unsigned round) {
  mounted.ops->fstat(mounted.handle, handles[round % kFiles], &c->st, on_call_answer, c);
}

static void stat_call(struct caller* c, unsigned round) {
  static const char* const names[kFiles] = {"f0", "f1", "f2", "f3"};
  mounted.ops->stat(mounted.handle, names[round % kFiles], &c->st, on_call_answer, c);
}

static void umount_call(struct caller* c, unsigned round) {
  (void)round;
  umount(&mounted, on_call_answer, c);
}

static struct caller callers[] = {
    {.call = read_call},  {.call = append_call}, {.call = swap_call},   {.call = fstat_call},
    {.call = stat_call},  {.call = stat_call},   {.call = umount_call},
};

static void* keep_calling(void* argument) {
  struct caller* c = argument;
  for (unsigned round = 0;; ++round) {
    c->call(c, round);
    while (sem_wait(&c->answered) != 0) {
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 5 || (strcmp(argv[4], "return") != 0 && strcmp(argv[4], "callback") != 0)) {
    fprintf(stderr, "usage: %s <library> <settings file> <delay> <return|callback>\n", argv[0]);
    return 2;
  }
  const double delay = atof(argv[3]);
  if (load_and_mount(argv[1], argv[2], &mounted, &umount) != 0) return 1;
  for (int i = 0; i < kFiles; ++i) {
    char name[] = {'f', (char)('0' + i), '\0'};
    struct answer opened = ANSWER_INIT;
    mounted.ops->open(mounted.handle, name, QELFS_O_RDWR | QELFS_O_CREATE, &handles[i], on_answer, &opened);
    if (await_answer(&opened) != 0) {
      fprintf(stderr, "open %s: 0x%x\n", name, opened.status);
      return 1;
    }
  }

  for (size_t i = 0; i < sizeof callers / sizeof callers[0]; ++i) {
    memset(callers[i].buffer, 'a' + (int)i, kChunk);
    pthread_t thread;
    if (sem_init(&callers[i].answered, 0, 0) != 0 ||
        pthread_create(&thread, NULL, keep_calling, &callers[i]) != 0) {
      return 1;
    }
    pthread_detach(thread);
  }
  const struct timespec pause = {(time_t)delay, (long)((delay - (time_t)delay) * 1e9)};
  nanosleep(&pause, NULL);
  if (strcmp(argv[4], "return") == 0) return 7;

  atomic_store(&exit_from_callback, 1);
  /* The callers' answers come many times a second; this is only so that a
   * library that stopped answering ends the run instead of hanging it. */
  const struct timespec wait = {60, 0};
  nanosleep(&wait, NULL);
  return 3;
}
