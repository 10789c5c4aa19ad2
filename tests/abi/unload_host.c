/* A host that loads the library, mounts, waits for the answer and unloads
 * it again, over and over. The answer comes from a library thread that may
 * still be on its way out of the library when the host's dlclose runs: the
 * library must stay mapped for it. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

#include "qelfs.h"

typedef void (*mount_fn)(const qelfs_params_t*, qelfs_mount_t*, qelfs_callback_t, void*);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
static int answers;

static void on_answer(void* context, int status) {
  (void)context;
  (void)status;
  pthread_mutex_lock(&lock);
  ++answers;
  pthread_cond_signal(&answered);
  pthread_mutex_unlock(&lock);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <library>\n", argv[0]);
    return 2;
  }
  for (int round = 0; round < 20; ++round) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      fprintf(stderr, "dlopen: %s\n", dlerror());
      return 1;
    }
    mount_fn mount = (mount_fn)dlsym(library, "qelfs_mount");
    if (!mount) {
      fprintf(stderr, "dlsym: %s\n", dlerror());
      return 1;
    }
    qelfs_params_t params = {"/nonexistent/settings.xml"};
    qelfs_mount_t target = {0};
    mount(&params, &target, on_answer, NULL);
    pthread_mutex_lock(&lock);
    while (answers <= round) pthread_cond_wait(&answered, &lock);
    pthread_mutex_unlock(&lock);
    /* Straight after the final callback, as a host that is done with us. */
    if (dlclose(library) != 0) {
      fprintf(stderr, "dlclose: %s\n", dlerror());
      return 1;
    }
  }
  return 0;
}
