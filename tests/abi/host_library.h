/* The library as the C hosts of these tests load and mount it: dlopen, its
 * two entry points, then a mount. */
#pragma once

#include <dlfcn.h>
#include <stdio.h>

#include "host_answer.h"
#include "qelfs.h"

typedef void (*mount_fn)(const qelfs_params_t*, qelfs_mount_t*, qelfs_callback_t, void*);
typedef void (*umount_fn)(const qelfs_mount_t*, qelfs_callback_t, void*);

/* Loads the library at `path`, sets `*umount`, and mounts the settings file
 * `settings` into `record`; 0, or -1 after a message on standard error. */
static inline int load_and_mount(const char* path, const char* settings, qelfs_mount_t* record,
                                 umount_fn* umount) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return -1;
  }
  mount_fn mount = (mount_fn)dlsym(library, "qelfs_mount");
  *umount = (umount_fn)dlsym(library, "qelfs_umount");
  if (!mount || !*umount) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return -1;
  }
  qelfs_params_t params = {settings};
  struct answer mounted = ANSWER_INIT;
  mount(&params, record, on_answer, &mounted);
  if (await_answer(&mounted) != 0) {
    fprintf(stderr, "mount: 0x%x\n", mounted.status);
    return -1;
  }
  return 0;
}
