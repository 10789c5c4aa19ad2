/*
 * qelfs.h - the host interface of libqel_backend_s3.so.
 *
 * A host mounts a bucket of an S3-compatible object store with qelfs_mount,
 * drives it through the 23 operations of the table the mount returns, and
 * unmounts it with qelfs_umount.
 *
 * Every entry returns at once. Its result arrives later through the
 * completion callback, which the library calls exactly once per call, always
 * from one of its own threads (never from inside the host's call, though
 * possibly before that call has returned), with the host's context pointer
 * and a status: 0 for success, otherwise one of the QELFS_E_* codes or
 * another error code of the library. The one exception: when the library
 * can get no thread of its own, as once the process has begun to exit, the
 * call is answered on the caller's thread before it returns, with an error
 * (0x4001f for a mount handle that names no mount). Output arguments are
 * written before the callback runs and must stay valid until it has; so
 * must the data buffers of read, append and write, which the library uses
 * until then. Paths and the sparse range array are copied during the call
 * and may be reused as soon as it returns.
 *
 * Paths are NUL-terminated UTF-8 strings naming entries below the mount's
 * root, with '/' between components. File and directory handles are opaque,
 * never 0, and unique while open.
 */
#ifndef QELFS_H
#define QELFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A callback may call any entry. It must not wait for the answer of
 * qelfs_umount of its own mount: that unmount ends only once the mount's
 * threads have, and the callback runs on one of them, so the wait would
 * never end. Waiting for the unmount of another mount is fine. */
typedef void (*qelfs_callback_t)(void* context, int status);

/* Mount parameters. The record and its string must stay valid until the
 * mount's callback has run. */
typedef struct qelfs_params {
  const char* settings_path; /* the mount's XML settings file */
} qelfs_params_t;

/* Status records. */
typedef struct qelfs_stat {
  uint64_t dev;        /* major in the high 32 bits, minor in the low 32 */
  uint64_t ino;
  uint64_t size;
  uint64_t blksize;    /* always 4096 */
  uint64_t alloc_size;
  uint64_t atime;      /* milliseconds since 1970-01-01 UTC */
  uint64_t mtime;
  uint64_t ctime;
  uint8_t reserved[128]; /* zero */
} qelfs_stat_t;

/* readdir fills buffer with packed qelfs_dirent_t records, each 12 + n bytes
 * for an n-byte name, ending with a 10-byte end record whose name_len is 0. */
typedef struct qelfs_readdir_status {
  void* buffer;
  uint64_t size; /* in: capacity, at least QELFS_READDIR_MIN_BUFFER; out: bytes written */
} qelfs_readdir_status_t;

#define QELFS_READDIR_MIN_BUFFER 0x10010u

typedef struct __attribute__((packed)) qelfs_dirent {
  uint64_t ino;
  uint16_t name_len; /* name bytes including the NUL; 0 in the end record */
  uint8_t type;      /* QELFS_DT_* */
  char name[];       /* UTF-8, NUL-terminated */
} qelfs_dirent_t;

#define QELFS_DT_OTHER 0
#define QELFS_DT_REG 1
#define QELFS_DT_DIR 2

typedef struct qelfs_alloc_status {
  uint64_t offset;     /* in: where the map starts; out: where the next call continues */
  uint64_t* entries;   /* one value per unit */
  uint64_t count;      /* in: capacity of entries; out: values written */
  uint64_t unit_size;  /* out: bytes covered by one value */
  uint64_t block_size; /* out: the file's block size */
} qelfs_alloc_status_t;

typedef struct qelfs_append_status {
  uint64_t written;        /* bytes appended by this call */
  uint64_t committed_size; /* size covered by the last flush made by appends */
} qelfs_append_status_t;

/* The operation table. The first argument of every entry is the mount
 * handle; the last two are the callback and its context. */
typedef struct qelfs_ops {
  void (*open)(void* mount, const char* path, uint32_t flags, uint64_t* fh, qelfs_callback_t cb, void* ctx);
  void (*close)(void* mount, uint64_t fh, qelfs_callback_t cb, void* ctx);
  void (*read)(void* mount, uint64_t fh, void* buf, uint64_t size, uint64_t offset, uint64_t* done,
               qelfs_callback_t cb, void* ctx);
  void (*append)(void* mount, uint64_t fh, const void* buf, uint64_t size, uint8_t flag,
                 qelfs_append_status_t* st, qelfs_callback_t cb, void* ctx);
  void (*pad)(void* mount, uint64_t fh, uint64_t* value, qelfs_callback_t cb, void* ctx);
  void (*sync)(void* mount, uint64_t fh, qelfs_callback_t cb, void* ctx);
  void (*fstat)(void* mount, uint64_t fh, qelfs_stat_t* st, qelfs_callback_t cb, void* ctx);
  void (*write)(void* mount, uint64_t fh, const void* buf, uint64_t size, uint64_t offset, uint64_t* done,
                qelfs_callback_t cb, void* ctx);
  void (*truncate)(void* mount, uint64_t fh, uint64_t size, qelfs_callback_t cb, void* ctx);
  void (*lock)(void* mount, uint64_t fh, uint32_t mode, qelfs_callback_t cb, void* ctx);
  void (*sparse)(void* mount, uint64_t fh, const uint64_t* ranges, uint64_t count, qelfs_callback_t cb,
                 void* ctx);
  /* Moves the file src to dst, replacing a file at dst. The answer is what
   * the store answered to the one request that copies src's head to dst:
   * 0 means that dst holds the file and src is gone, whatever failed after
   * that request (what is left, the old head or the marks, is finished by
   * the next call that changes either name, and a stat already answers as
   * if it were); an error, that both names are as they were. When that
   * request's own answer was lost (a broken connection, a server error),
   * the rename answers that error and the file is whole under one of the
   * two names, which a stat shows; a file dst held before is then either
   * still there or replaced. rename_safe answers the same, and
   * QELFS_E_EXISTS without any change when dst exists. */
  void (*rename)(void* mount, const char* src, const char* dst, qelfs_callback_t cb, void* ctx);
  void (*unlink)(void* mount, const char* path, qelfs_callback_t cb, void* ctx);
  void (*rmdir)(void* mount, const char* path, qelfs_callback_t cb, void* ctx);
  void (*mkdir)(void* mount, const char* path, qelfs_callback_t cb, void* ctx);
  void (*stat)(void* mount, const char* path, qelfs_stat_t* st, qelfs_callback_t cb, void* ctx);
  void (*opendir)(void* mount, const char* path, uint64_t* dh, qelfs_callback_t cb, void* ctx);
  void (*readdir)(void* mount, uint64_t dh, qelfs_readdir_status_t* st, qelfs_callback_t cb, void* ctx);
  void (*closedir)(void* mount, uint64_t dh, qelfs_callback_t cb, void* ctx);
  void (*get_alloc_info)(void* mount, uint64_t fh, qelfs_alloc_status_t* st, qelfs_callback_t cb, void* ctx);
  void (*clone)(void* mount, const char* src, const char* dst, qelfs_callback_t cb, void* ctx);
  void (*rename_safe)(void* mount, const char* src, const char* dst, qelfs_callback_t cb, void* ctx);
  /* Copies the source's contents over the destination, whole or not at
   * all, and exchanges the paths of the two handles. The answer is what the
   * store answered to the one request that puts the copy's head at the
   * destination: 0 means that the destination holds the copy and the
   * handles name the exchanged paths, whatever failed after that request;
   * an error, that the destination is as it was and each handle names its
   * own path. A handle that cannot be opened again at the path it names
   * then answers an error to every request until it is closed. When that
   * request's own answer was lost (a broken connection, a server error),
   * the swap answers that error and both handles answer it until closed:
   * each file is whole, and the destination holds either its old content
   * or the copy. QELFS_E_FILE_OPEN while a third handle of the mount has
   * the destination open. */
  void (*swap)(void* mount, uint64_t src_fh, uint64_t dst_fh, qelfs_callback_t cb, void* ctx);
} qelfs_ops_t;

/* Filled by a successful mount, left untouched by a failed one. */
typedef struct qelfs_mount {
  void* handle;
  const qelfs_ops_t* ops;
  uint64_t ops_size; /* sizeof(qelfs_ops_t): 184 */
} qelfs_mount_t;

/* Open flags. The access bits (flags & 3) must not be 0. */
#define QELFS_O_READ 0x1u
#define QELFS_O_RDWR 0x2u
#define QELFS_O_WRITE 0x3u
#define QELFS_O_ACCESS_MASK 0x3u
#define QELFS_O_CREATE 0x10u
#define QELFS_O_TRUNCATE 0x20u    /* create anew, empty, even when it exists;
                                   * QELFS_E_FILE_OPEN while another handle of
                                   * the mount has the path open */
#define QELFS_O_EXCLUSIVE 0x40u   /* with QELFS_O_CREATE: fail when it exists */
#define QELFS_O_APPEND 0x80u
#define QELFS_O_NO_SHARE_LOCK 0x100u

/* Lock modes. A lock covers byte 0 and waits until granted. */
#define QELFS_LOCK_NONE 0u
#define QELFS_LOCK_SHARED 1u
#define QELFS_LOCK_EXCLUSIVE 2u

/* The library's own statuses. Any other error code of the library may also
 * reach the host, for example 0x40025 for a handle that is not open, or
 * 0x40021 for rmdir or opendir of a file, which is not a folder. */
#define QELFS_E_NOT_FOUND 0x2850002
#define QELFS_E_BUSY 0x2850003
#define QELFS_E_HANDLES_OPEN 0x2850004
#define QELFS_E_QUEUE_FULL 0x2850006
#define QELFS_E_WRITE_ONLY 0x2850007
#define QELFS_E_FILE_OPEN 0x2850008
#define QELFS_E_BUFFER_TOO_SMALL 0x2850009
#define QELFS_E_END_OF_DIR 0x285000a
#define QELFS_E_EXISTS 0x2850011
#define QELFS_E_NOT_SUPPORTED 0x2850012

/* Starts mounting the bucket that params->settings_path describes. */
void qelfs_mount(const qelfs_params_t* params, qelfs_mount_t* mount, qelfs_callback_t cb, void* ctx);

/* Starts unmounting; refused with QELFS_E_HANDLES_OPEN while any handle of
 * the mount is open. After success the handle and table must not be used. */
void qelfs_umount(const qelfs_mount_t* mount, qelfs_callback_t cb, void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* QELFS_H */
