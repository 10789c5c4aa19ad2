/* The library as the C hosts of these tests load it: dlopen, then its two
 * entry points. */
#pragma once

#include <dlfcn.h>
#include <stdio.h>

#include "qelfs.h"

typedef void (*mount_fn)(const qelfs_params_t*, qelfs_mount_t*, qelfs_callback_t, void*);
typedef void (*umount_fn)(const qelfs_mount_t*, qelfs_callback_t, void*);

/* Loads the library at `path` and sets both entries; 0, or -1 after a
 * message on standard error. */
static inline int load_library(const char* path, mount_fn* mount, umount_fn* umount) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return -1;
  }
  *mount = (mount_fn)dlsym(library, "qelfs_mount");
  *umount = (umount_fn)dlsym(library, "qelfs_umount");
  if (!*mount || !*umount) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return -1;
  }
  return 0;
}
