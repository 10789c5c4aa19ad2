// file_object: the common base of every file, directory and iterator object.
//
// Operations of the file-object family do not throw: a failure is stored in
// the object as its pending error and the operation returns a neutral result
// (null, 0 or its documented default). While an error is pending most
// operations do nothing, so a caller may run a sequence of calls and test once
// at the end; a caller that wants to go on after a failure takes the error
// first. Only a failed memory allocation may leave an operation as an
// exception.
//
// Every interface of the family derives virtually from file_object, so an
// object that implements several interfaces has exactly one pending error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/common/error.h"

// The head of every control request. `code` holds the request's four-letter
// name, one byte per letter in reading order, then four zero bytes; a request
// is a standard-layout struct whose first member is this header, followed by
// the request's own fields. An object compares the whole 64-bit code.
struct ioctl_request {
  uint64_t code;
};

// The code of a four-letter request name: its letters read as a
// little-endian number ("SAMI" is 0x494d4153).
constexpr uint64_t IoctlCode(const char (&name)[5]) {
  return static_cast<uint64_t>(static_cast<unsigned char>(name[0])) |
         static_cast<uint64_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<uint64_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<uint64_t>(static_cast<unsigned char>(name[3])) << 24;
}

// The request whose header is `request`, once its code has been checked.
template <typename Request>
Request& IoctlPayload(ioctl_request& request) {
  static_assert(std::is_standard_layout_v<Request>);
  static_assert(offsetof(Request, header) == 0);
  return *reinterpret_cast<Request*>(&request);
}

class file_object {
 public:
  file_object() = default;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;

  virtual ~file_object();
  // Answers no request: while no error is pending, stores 0x4000e "The
  // operation is not supported.", so a caller can tell an unanswered request
  // from a failed one.
  virtual void IOCTL(ioctl_request& request);

  bool HasError() const noexcept { return error_.Failed(); }
  const Common::Error& GetError() const noexcept { return error_; }
  // Replaces the pending error (a success value clears it).
  void SetError(const Common::Error& error) noexcept { error_ = error; }
  void ClearError() noexcept { error_ = Common::kNoError; }
  // Moves the pending error out and leaves none pending.
  Common::Error TakeError() noexcept {
    Common::Error taken = error_;
    error_ = Common::kNoError;
    return taken;
  }

 private:
  Common::Error error_;
};
