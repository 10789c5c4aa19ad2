// Error codes of the core runtime and the file errors, each file error paired
// with the catalogue slot of the text that every raise site passes with it.
//
// A code is facility << 16 | number. Facilities: 0x0000 core runtime, 0x0004
// file errors, 0x003b XML and settings, 0x0226 HTTP transport (number = the
// libcurl result), 0x0280 HTTP status, 0x0282 REST layer, 0x0285 mount back
// end. Each facility's owner declares its own codes beside its code.
//
// Adding a message: give its text a free slot in
// core/common/messages/qel_backend_s3.en.txt ("<slot> <text>", raising
// "slots" when the slot is past the end), then declare the code with that
// slot and the text quoted in a comment, on the same line or the line above:
//
//   inline constexpr CodedMessage kRead{0x40001, 87};  // "Error occurred while reading the file."
//
// The catalogue is the one source of the texts. The build checks every
// CodedMessage declaration under core/ against it (cmake/Resources.cmake runs
// make_message_catalogue.py --check-sources before compiling the core) and
// stops, naming the file and line, when the quoted text is missing or is not
// the slot's text, when the slot is empty or beyond the catalogue, or when
// one code is given two slots.
#pragma once

#include <cstdint>

#include "core/common/error.h"
#include "core/common/message_catalogue.h"

namespace Common {

constexpr uint32_t ErrorFacility(uint32_t code) { return code >> 16; }
constexpr uint32_t ErrorNumber(uint32_t code) { return code & 0xFFFF; }

// Core runtime (facility 0). These carry no message; the operating system's
// error number travels as an inner errno record.
namespace CoreError {
inline constexpr uint32_t kThreadCreate = 0x7;
inline constexpr uint32_t kCondition = 0xc;
inline constexpr uint32_t kEventSet = 0xe;
inline constexpr uint32_t kEventReset = 0xf;
inline constexpr uint32_t kEventWait = 0x11;
inline constexpr uint32_t kMutexLock = 0x13;
inline constexpr uint32_t kSemaphoreCreate = 0x14;
inline constexpr uint32_t kSemaphorePost = 0x15;
inline constexpr uint32_t kSemaphoreWait = 0x16;
inline constexpr uint32_t kErrno = 0xFFF1;
inline constexpr uint32_t kOutOfMemory = 0xFFF2;
}  // namespace CoreError

// A code and the catalogue slot of its text.
struct CodedMessage {
  uint32_t code;
  MessageId message;
};

// Builds Error(code, GetMessageText(slot), location).
inline Error MakeError(CodedMessage coded, ErrorLocation location) {
  return Error(coded.code, GetMessageText(coded.message), location);
}

namespace FileError {
inline constexpr CodedMessage kRead{0x40001, 87};          // "Error occurred while reading the file."
inline constexpr CodedMessage kEndOfFile{0x40002, 68};     // "The end of the file has been reached."
inline constexpr CodedMessage kWrite{0x40003, 100};        // "Error occurred while writing the file."
inline constexpr CodedMessage kDiskFull{0x40004, 65};      // "The disk is full."
inline constexpr CodedMessage kSeek{0x40005, 92};          // "Error occurred while searching in the file."
inline constexpr CodedMessage kOutOfMemory{0x40006, 84};   // "Not enough memory to complete the operation."
inline constexpr CodedMessage kOpen{0x40007, 83};          // "Error occurred while opening the file."
inline constexpr CodedMessage kDelete{0x40008, 88};        // "Error occurred while deleting the file."
inline constexpr CodedMessage kRename{0x40009, 89};        // "Error occurred while renaming the file."
inline constexpr CodedMessage kCreate{0x4000a, 62};        // "Error occurred while creating the file."
inline constexpr CodedMessage kDriveNotReady{0x4000b, 81}; // "The drive is not ready."
inline constexpr CodedMessage kReadOnly{0x4000c, 86};      // "The file is read-only."
inline constexpr CodedMessage kCorrupted{0x4000d, 61};     // "The file is corrupted."
inline constexpr CodedMessage kNotSupported{0x4000e, 95};  // "The operation is not supported."
inline constexpr CodedMessage kCanceled{0x4000f, 58};      // "Canceled."
inline constexpr CodedMessage kNotFound{0x40011, 79};      // "The specified file does not exist."
inline constexpr CodedMessage kExists{0x40013, 53};        // "The file (folder) already exists."
inline constexpr CodedMessage kAccessDenied{0x40014, 52};  // "Access to the file is denied."
inline constexpr CodedMessage kLock{0x40017, 75};          // "Failed to lock the file."
inline constexpr CodedMessage kBackup{0x40019, 55};        // "Error occurred while backing up."
inline constexpr CodedMessage kRecover{0x4001a, 90};       // "Error occurred while recovering."
inline constexpr CodedMessage kInvalidUsage{0x4001f, 74};  // "Invalid usage."
inline constexpr CodedMessage kUnsupportedType{0x40021, 96};  // "Unsupported file type."
inline constexpr CodedMessage kSecurity{0x40023, 91};  // "Security error occurred while opening the file for writing."
inline constexpr CodedMessage kInvalidHandle{0x40025, 72};  // "Invalid file handle."
inline constexpr CodedMessage kChanged{0x40026, 59};        // "The file has changed."
inline constexpr CodedMessage kUnresolvedName{0x40029, 76};  // "Cannot resolve the file name."
inline constexpr CodedMessage kCopy{0x4002e, 60};            // "Error occurred while copying the file."
}  // namespace FileError

}  // namespace Common
