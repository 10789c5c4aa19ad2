// Errors with named parameters: the path of a failing file operation, the
// line and column of a parse error, a task limit, and so on. One generic
// record kind serves them all; its names list is the parameters' names in
// the order given, followed by "$module".
//
//   return MakeParameterError(0x40011, GetMessageText(79), QEL_LOCATION,
//                             {ErrorParameter::Narrow("path", path)});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/common/error.h"
#include "core/common/error_codes.h"

namespace Common {

struct ErrorParameter {
  enum class Type : uint32_t { Number, Narrow, Wide };

  static ErrorParameter Number(const char* name, uint64_t value) {
    return {name, Type::Number, value, nullptr, nullptr};
  }
  static ErrorParameter Narrow(const char* name, const char* value) {
    return {name, Type::Narrow, 0, value, nullptr};
  }
  static ErrorParameter Wide(const char* name, const char16_t* value) {
    return {name, Type::Wide, 0, nullptr, value};
  }

  const char* name;  // must outlive the error: a string literal
  Type type;
  uint64_t number;
  const char* narrow;
  const char16_t* wide;
};

// Code 0 gives success. Texts are copied into the record unless they lie in
// the loaded message catalogue; a null message gives a record without text.
Error MakeParameterError(uint32_t code, const char16_t* message, ErrorLocation location,
                         std::initializer_list<ErrorParameter> parameters) noexcept;

// `coded` in the catalogue's words, with the parameter "path" naming the
// file it is about.
inline Error MakePathError(CodedMessage coded, const std::string& path, ErrorLocation location) noexcept {
  return MakeParameterError(coded.code, GetMessageText(coded.message), location,
                            {ErrorParameter::Narrow("path", path.c_str())});
}

}  // namespace Common
