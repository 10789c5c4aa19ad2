// How a table entry hands a host request on, on the host's thread, without
// doing any of its work there and without letting anything escape to the
// host.
//
// Route mount: the request runs beside the mount's other requests.
//
//   PostToMount(handler, callback, context, &MountHandler::Unlink, path);
//
// Route queue: the request runs on the object's queue, after every earlier
// request on that object; a handle that is not open, or a full queue, is
// answered on a worker with the refusal.
//
//   PushToFileObject(handler, fh, callback, context, &FileObject::Read, HostBuffer(buf, size), size,
//                    offset, HostOutput(done));
//
// `Method` is a member of the handler (route mount) or of FileObject (route
// queue), or any callable that takes the handler pointer or the object
// reference first.
//
// A Handler offers `TaskManager* GetTaskManager()` and
// `std::shared_ptr<FileObject> GetFileObject(uint64_t handle)`.
//
// Path strings are copied at the call, so the host may reuse its own at
// once; buffers and output records are bound as the host's pointers and must
// stay valid until the callback. Those passed as HostOutput or HostBuffer
// (host_arguments.h) are checked first: a null one is answered with 0x4001f
// on a worker, and the request is neither queued nor run.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/common/error.h"
#include "core/network/storage/backend/rio_dir/file_object.h"
#include "core/network/storage/backend/rio_dir/host_arguments.h"
#include "core/network/storage/backend/rio_dir/qel_task.h"
#include "core/network/storage/common/task.h"
#include "include/qelfs.h"

namespace Network::Storage::Backend {

namespace routing_detail {

// A bound argument. Strings are owned copies (a null string stays null);
// the host's marked pointers unwrap to the pointer and say whether it may be
// used; everything else is bound as it was passed.
template <typename T>
struct Bound {
  explicit Bound(T value) : value(value) {}
  T Get() const { return value; }
  bool Usable() const { return true; }
  T value;
};

template <>
struct Bound<const char*> {
  explicit Bound(const char* text) {
    if (text) value.emplace(text);
  }
  const char* Get() const { return value ? value->c_str() : nullptr; }
  bool Usable() const { return true; }
  std::optional<std::string> value;
};

template <typename T>
concept CheckedArgument = requires(const T& argument) {
  argument.Get();
  { argument.Usable() } -> std::same_as<bool>;
};

template <CheckedArgument T>
struct Bound<T> {
  explicit Bound(T value) : value(value) {}
  auto Get() const { return value.Get(); }
  bool Usable() const { return value.Usable(); }
  T value;
};

// Whether every bound argument may be used.
template <typename... Bounds>
bool AllUsable(const std::tuple<Bounds...>& bound) {
  return std::apply([](const auto&... each) { return (each.Usable() && ...); }, bound);
}

// Answers a request that never reached a queue. Nothing may escape to the
// host; when even the answer cannot be posted, nothing is left to try.
void AnswerRefusal(TaskManager& taskManager, const Common::Error& error, qelfs_callback_t callback,
                   void* context) noexcept;

// The error of an exception raised while handing a request on.
Common::Error HandOverError() noexcept;

// The refusal of a call with an argument that may not be used.
Common::Error UnusableArgumentError();

}  // namespace routing_detail

template <typename Handler, typename Method, typename... Args>
void PostToMount(Handler* handler, qelfs_callback_t callback, void* context, Method method,
                 Args... args) noexcept {
  TaskManager& taskManager = *handler->GetTaskManager();
  Common::Error refused;
  try {
    auto bound = std::make_tuple(routing_detail::Bound<Args>(args)...);
    if (routing_detail::AllUsable(bound)) {
      QelTask request(
          [handler, method, bound = std::move(bound)]() {
            return std::apply([&](const auto&... each) { return std::invoke(method, handler, each.Get()...); },
                              bound);
          },
          callback, context);
      taskManager.Post(std::move(request));
    } else {
      refused = routing_detail::UnusableArgumentError();
    }
  } catch (...) {
    refused = routing_detail::HandOverError();
  }
  if (refused.Failed()) routing_detail::AnswerRefusal(taskManager, refused, callback, context);
}

template <typename Handler, typename Method, typename... Args>
void PushToFileObject(Handler* handler, uint64_t handle, qelfs_callback_t callback, void* context,
                      Method method, Args... args) noexcept {
  TaskManager& taskManager = *handler->GetTaskManager();
  Common::Error refused;
  try {
    auto bound = std::make_tuple(routing_detail::Bound<Args>(args)...);
    if (!routing_detail::AllUsable(bound)) {
      refused = routing_detail::UnusableArgumentError();
    } else {
      std::shared_ptr<FileObject> object = handler->GetFileObject(handle);
      FileObject* target = object.get();
      // The request holds the only reference taken here: once it has run and
      // left the queue, nothing of this call keeps the object busy.
      QelTask request(
          [object = std::move(object), method, bound = std::move(bound)]() {
            return std::apply([&](const auto&... each) { return std::invoke(method, *object, each.Get()...); },
                              bound);
          },
          callback, context);
      refused = target->PushTask(std::move(request));
    }
  } catch (...) {
    refused = routing_detail::HandOverError();
  }
  if (refused.Failed()) routing_detail::AnswerRefusal(taskManager, refused, callback, context);
}

}  // namespace Network::Storage::Backend
