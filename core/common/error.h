// Common::Error: the one error type of the system.
//
// A value with no record is success. A failure is a handle to a shared,
// reference-counted, immutable record holding a 32-bit code, the place it was
// raised, an optional message, named parameters and an optional inner error
// (its cause). Copying shares the record; changes to a shared record go to a
// clone. Errors are returned by the mount back end, stored as the pending
// error of file objects, and thrown by the network and storage layers.
//
// Codes are facility << 16 | number; see error_codes.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/error_location.h"

namespace Common {

struct ErrorInfo;

// The operations of one record kind. A kind's parameter lookups fall back to
// the plain kind's answers ("$module") for names they do not know.
struct ErrorInfoOps {
  void (*Free)(ErrorInfo* info);
  ErrorInfo* (*Clone)(const ErrorInfo* info);  // null when memory is exhausted
  void (*GetMessage)(const ErrorInfo* info, std::u16string& out);
  uint64_t (*GetNumberParameter)(const ErrorInfo* info, const char* name);
  const char* (*GetAnsiParameter)(const ErrorInfo* info, const char* name);
  const char16_t* (*GetWideParameter)(const ErrorInfo* info, const char* name);
  const char* (*GetParameterNames)(const ErrorInfo* info);
};

// The fields every record kind starts with. Records are malloc'd and
// byte-copied by Clone, so the count is a plain integer reached through
// std::atomic_ref.
struct ErrorInfo {
  uint64_t referenceCount;
  uint32_t code;
  ErrorInfo* inner;
  const ErrorInfoOps* operations;
  ErrorLocation location;
};

inline constexpr char kErrorModuleName[] = "qel_backend_s3_lxa64_1";

class Error {
 public:
  // Success.
  Error() noexcept : info_(nullptr) {}
  // Code 0 gives success whatever else is passed; a null message gives a
  // record without text. None of these throws: when memory is exhausted the
  // error becomes the shared out-of-memory record (code 0xFFF2).
  Error(uint32_t code, ErrorLocation location) noexcept;
  Error(uint32_t code, const char* message, ErrorLocation location) noexcept;
  Error(uint32_t code, const char16_t* message, ErrorLocation location) noexcept;
  // The content kind: a message plus the name of what was missing.
  Error(uint32_t code, const char16_t* message, const char* content,
        ErrorLocation location) noexcept;
  // Adopts one reference to `info`, which may be null.
  static Error FromInfo(ErrorInfo* info) noexcept;
  // A new reference to the shared out-of-memory record (code 0xFFF2).
  static Error OutOfMemory() noexcept;

  Error(const Error& other) noexcept;
  Error& operator=(const Error& other) noexcept;
  ~Error();

  bool Succeeded() const noexcept { return info_ == nullptr; }
  bool Failed() const noexcept { return info_ != nullptr; }
  uint32_t Code() const noexcept { return info_ ? info_->code : 0; }
  ErrorLocation Location() const noexcept { return info_ ? info_->location : ErrorLocation{}; }
  std::u16string GetMessage() const;
  uint64_t GetNumberParameter(const char* name) const noexcept;
  const char* GetAnsiParameter(const char* name) const noexcept;
  const char16_t* GetWideParameter(const char* name) const noexcept;
  const char* GetParameterNames() const noexcept;
  Error InnerError() const noexcept;
  const ErrorInfo* Info() const noexcept { return info_; }

  // Makes `inner` the cause of this error, replacing any earlier cause. On a
  // success value this error becomes `inner` itself.
  Error& AddInnerError(const Error& inner) noexcept;

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.info_ == b.info_; }

 private:
  explicit Error(ErrorInfo* info) noexcept : info_(info) {}
  ErrorInfo* info_;
};

// The process-wide success value that holders reset their errors to.
extern const Error kNoError;

// Makes an errno record (code 0xFFF1, number parameter "code") the cause of
// `error`. A success value becomes the errno record itself.
Error AddPosixError(Error error, int errorNumber) noexcept;

// Reads errno first, then builds Error(code, location) with it as the cause.
Error MakeErrnoError(uint32_t code, ErrorLocation location) noexcept;

// For the POSIX thread calls, which return their error number.
void ThrowIfPthreadError(int result, uint32_t code, ErrorLocation location);

[[noreturn]] void ThrowError(const Error& error);

void ReleaseErrorInfo(ErrorInfo* info) noexcept;
ErrorInfo* GetOutOfMemoryErrorInfo() noexcept;

// "0x<id>[, file:line][, function]"
std::string FormatErrorLocation(const ErrorLocation& location);
// "Error: 0x%08x, tag: <location>", at most 255 bytes.
std::string FormatError(const Error& error);

}  // namespace Common
