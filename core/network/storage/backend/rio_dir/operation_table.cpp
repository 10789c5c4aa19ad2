// The 23 host operations: each hands its request on and returns at once.
// Paths and sparse ranges are copied here, on the host's thread; buffers and
// output records are the host's until the callback. Every pointer the
// library writes through, and every buffer it reads or fills, is marked
// (host_arguments.h) so that a null one is refused before it is queued;
// append's buffer is not: a null one extends the file.
//
// The mount handle is looked up in the registry of mounts first and the
// mount kept for the length of the call; a null handle, one that names no
// mount, or one whose unmount has begun is answered with 0x4001f on a thread
// of the library, and nothing else is done.
#include <memory>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/backend/rio_dir/host_arguments.h"
#include "core/network/storage/backend/rio_dir/mount.h"
#include "core/network/storage/backend/rio_dir/mount_handler.h"
#include "core/network/storage/backend/rio_dir/mount_registry.h"
#include "core/network/storage/backend/rio_dir/request_routing.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/operation_table");

namespace Network::Storage::Backend {
namespace {

// Answers a call whose handle names no mount it may reach; also while the
// process exits, when the answer may have to be given on the host's thread.
void RefuseMount(qelfs_callback_t cb, void* ctx) noexcept {
  AnswerOnOwnThread(Common::MakeError(Common::FileError::kInvalidUsage, QEL_LOCATION), cb, ctx);
}

// Hands the call to `route` with the mount `mount` names, held until the
// route returns; `route` must not throw.
template <typename Route>
void WithMount(void* mount, qelfs_callback_t cb, void* ctx, Route route) noexcept {
  std::shared_ptr<MountHandler> handler = FindMount(mount);
  if (!handler) return RefuseMount(cb, ctx);
  route(handler.get());
}

template <typename Method, typename... Args>
void OnMount(void* mount, qelfs_callback_t cb, void* ctx, Method method, Args... args) noexcept {
  WithMount(mount, cb, ctx, [&](MountHandler* handler) { PostToMount(handler, cb, ctx, method, args...); });
}

template <typename Method, typename... Args>
void OnFileObject(void* mount, uint64_t fh, qelfs_callback_t cb, void* ctx, Method method, Args... args) noexcept {
  WithMount(mount, cb, ctx,
            [&](MountHandler* handler) { PushToFileObject(handler, fh, cb, ctx, method, args...); });
}

void Open(void* mount, const char* path, uint32_t flags, uint64_t* fh, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::OpenFile, path, flags, HostOutput(fh));
}

void Close(void* mount, uint64_t fh, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::CloseFile, fh);
}

void Read(void* mount, uint64_t fh, void* buf, uint64_t size, uint64_t offset, uint64_t* done, qelfs_callback_t cb,
          void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::Read, HostBuffer(buf, size), size, offset, HostOutput(done));
}

void Append(void* mount, uint64_t fh, const void* buf, uint64_t size, uint8_t flag, qelfs_append_status_t* st,
            qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::Append, buf, size, flag, HostOutput(st));
}

void Pad(void* mount, uint64_t fh, uint64_t* value, qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::Pad, HostOutput(value));
}

void Sync(void* mount, uint64_t fh, qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::Sync);
}

void Fstat(void* mount, uint64_t fh, qelfs_stat_t* st, qelfs_callback_t cb, void* ctx) {
  WithMount(mount, cb, ctx, [&](MountHandler* handler) {
    bool directory = false;
    try {
      directory = handler->GetFileObject(fh)->IsDirectory();
    } catch (...) {
      // Queued as a file request, the refusal reaches the host from there.
    }
    if (directory) {
      PostToMount(handler, cb, ctx,
                  [](MountHandler* target, uint64_t handle, qelfs_stat_t* record) {
                    return target->Stat(handle, record);
                  },
                  fh, HostOutput(st));
      return;
    }
    PushToFileObject(handler, fh, cb, ctx,
                     [handler](FileObject& object, uint64_t handle, qelfs_stat_t* record) {
                       return FstatFile(*handler, handle, object, record);
                     },
                     fh, HostOutput(st));
  });
}

void Write(void* mount, uint64_t fh, const void* buf, uint64_t size, uint64_t offset, uint64_t* done,
           qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::Write, HostBuffer(buf, size), size, offset, HostOutput(done));
}

void Truncate(void* mount, uint64_t fh, uint64_t size, qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::Truncate, size);
}

void Lock(void* mount, uint64_t fh, uint32_t mode, qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::Lock, mode);
}

void Sparse(void* mount, uint64_t fh, const uint64_t* ranges, uint64_t count, qelfs_callback_t cb, void* ctx) {
  // The host may reuse its array once this call returns. A copy that cannot
  // be made leaves the request to be refused on a worker.
  std::shared_ptr<const std::vector<uint64_t>> values;
  try {
    if (ranges && count > 0) values = std::make_shared<const std::vector<uint64_t>>(ranges, ranges + count);
  } catch (...) {
  }
  const bool copied = values || !ranges || count == 0;
  OnFileObject(mount, fh, cb, ctx,
               [values, copied](FileObject& object, uint64_t number) {
                 if (!copied) return Common::Error::OutOfMemory();
                 return object.Sparse(values ? values->data() : nullptr, number);
               },
               count);
}

void Rename(void* mount, const char* src, const char* dst, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::Rename, src, dst);
}

void Unlink(void* mount, const char* path, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::Unlink, path);
}

void RemoveDir(void* mount, const char* path, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::RemoveDir, path);
}

void MakeDir(void* mount, const char* path, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::MakeDir, path);
}

void Stat(void* mount, const char* path, qelfs_stat_t* st, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx,
          [](MountHandler* target, const char* name, qelfs_stat_t* record) { return target->Stat(name, record); },
          path, HostOutput(st));
}

void OpenDir(void* mount, const char* path, uint64_t* dh, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::GetDirIterator, path, HostOutput(dh));
}

void ReadDir(void* mount, uint64_t dh, qelfs_readdir_status_t* st, qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, dh, cb, ctx, &FileObject::ReadDir, HostOutput(st));
}

void CloseDir(void* mount, uint64_t dh, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::CloseDirectory, dh);
}

void GetAllocInfo(void* mount, uint64_t fh, qelfs_alloc_status_t* st, qelfs_callback_t cb, void* ctx) {
  OnFileObject(mount, fh, cb, ctx, &FileObject::GetAllocInfo, HostOutput(st));
}

void Clone(void* mount, const char* src, const char* dst, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::Clone, src, dst);
}

void RenameSafe(void* mount, const char* src, const char* dst, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::RenameSafe, src, dst);
}

void Swap(void* mount, uint64_t src, uint64_t dst, qelfs_callback_t cb, void* ctx) {
  OnMount(mount, cb, ctx, &MountHandler::Swap, src, dst);
}

constexpr qelfs_ops_t kOperations = {
    Open, Close, Read, Append, Pad, Sync, Fstat, Write, Truncate, Lock, Sparse, Rename,
    Unlink, RemoveDir, MakeDir, Stat, OpenDir, ReadDir, CloseDir, GetAllocInfo, Clone, RenameSafe, Swap,
};

static_assert(sizeof(qelfs_ops_t) == 184);
static_assert(offsetof(qelfs_ops_t, swap) == 176);

}  // namespace

const qelfs_ops_t* GetOperationTable() { return &kOperations; }

}  // namespace Network::Storage::Backend
