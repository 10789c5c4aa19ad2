// Internal: the layout shared by the record kinds of error.cpp and
// error_parameters.cpp. Not for use outside core/common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/error.h"

namespace Common::ErrorRecord {

// Kinds with texts carry their total length; the message field is an offset
// inside the record (smaller than the size), a catalogue pointer, or 0.
struct SizedInfo : ErrorInfo {
  uint32_t size;
};

struct TextInfo : SizedInfo {
  uint64_t message;
};

// Lays out a record of fixed part `fixedSize` followed by copied texts, and
// allocates it with malloc. Texts in the loaded catalogue are referenced.
class Builder {
 public:
  explicit Builder(size_t fixedSize) : size_(fixedSize) {}

  // Reserves room for `text` and returns a slot to pass to Place.
  size_t Reserve(const char* text);
  size_t Reserve(const char16_t* text);

  // Allocates the record with its common fields filled in (count 1, no
  // inner); null when memory is exhausted.
  ErrorInfo* Allocate(uint32_t code, const ErrorInfoOps* ops, const ErrorLocation& location);

  // After Allocate: copies or references the reserved text and returns the
  // value of its field (offset, pointer, or 0 for null).
  uint64_t Place(size_t slot, const char* text);
  uint64_t Place(size_t slot, const char16_t* text);

  size_t size() const { return size_; }

 private:
  static constexpr size_t kNoRoom = SIZE_MAX;
  size_t size_;
  ErrorInfo* info_ = nullptr;
};

// Resolves a field written by Builder::Place.
template <typename Char>
const Char* TextAt(const ErrorInfo* info, uint32_t size, uint64_t field) {
  if (field == 0) return nullptr;
  if (field < size) return reinterpret_cast<const Char*>(reinterpret_cast<const char*>(info) + field);
  return reinterpret_cast<const Char*>(static_cast<uintptr_t>(field));
}

// The plain kind's answers, which every kind falls back to.
uint64_t PlainNumberParameter(const ErrorInfo*, const char*);
const char* PlainAnsiParameter(const ErrorInfo*, const char* name);
const char16_t* PlainWideParameter(const ErrorInfo*, const char*);

void FreeRecord(ErrorInfo* info);
ErrorInfo* CloneSized(const ErrorInfo* info);
// A byte copy of `size` bytes with count 1 and no inner record; null when
// memory is exhausted.
ErrorInfo* CopyRecord(const ErrorInfo* info, size_t size);
void GetWideMessage(const ErrorInfo* info, std::u16string& out);

}  // namespace Common::ErrorRecord
