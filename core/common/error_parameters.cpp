/*
 * Builds and reads error records that carry named parameters. MakeParameterError sizes one record
 * as the fixed ParameterInfo part plus an array of StoredParameter, reserves every text with the
 * Builder, allocates, and then places the texts and fills the array in the order the parameters
 * were given. The lookups in kParameterOps scan that array by name and type, and fall back to the
 * plain kind's answers when nothing matches. Every Reserve must come before Allocate, and every
 * Place after it.
 */
#include "core/common/error_parameters.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/common/error_record.h"

namespace Common {
namespace {

using namespace ErrorRecord;

// One array entry per parameter; the name is kept as the caller's pointer, not copied into the
// record.
struct StoredParameter {
  const char* name;
  ErrorParameter::Type type;
  uint64_t value;  // the number, or the field of the copied text
};

// Fixed part: the text kind's fields, the names list, the count; then the
// parameters, then the texts.
struct ParameterInfo : TextInfo {
  uint64_t names;
  uint32_t count;
};

// The array starts right after the fixed part, which is where MakeParameterError's builder size
// puts it.
const StoredParameter* Parameters(const ErrorInfo* info) {
  return reinterpret_cast<const StoredParameter*>(reinterpret_cast<const char*>(info) +
                                                  sizeof(ParameterInfo));
}

// Both type and name must match, so a number and a text of one name are distinct; with duplicate
// names the first one given wins.
const StoredParameter* Find(const ErrorInfo* info, const char* name, ErrorParameter::Type type) {
  if (!name) return nullptr;
  auto* record = static_cast<const ParameterInfo*>(info);
  const StoredParameter* parameters = Parameters(info);
  for (uint32_t i = 0; i < record->count; ++i) {
    if (parameters[i].type == type && strcmp(parameters[i].name, name) == 0) return &parameters[i];
  }
  return nullptr;
}

uint64_t NumberParameter(const ErrorInfo* info, const char* name) {
  const StoredParameter* found = Find(info, name, ErrorParameter::Type::Number);
  return found ? found->value : PlainNumberParameter(info, name);
}

const char* AnsiParameter(const ErrorInfo* info, const char* name) {
  const StoredParameter* found = Find(info, name, ErrorParameter::Type::Narrow);
  if (!found) return PlainAnsiParameter(info, name);
  // TextAt treats a field below the record's size as an offset inside the record, and any other
  // nonzero field as a catalogue pointer.
  return TextAt<char>(info, static_cast<const SizedInfo*>(info)->size, found->value);
}

const char16_t* WideParameter(const ErrorInfo* info, const char* name) {
  const StoredParameter* found = Find(info, name, ErrorParameter::Type::Wide);
  if (!found) return PlainWideParameter(info, name);
  return TextAt<char16_t>(info, static_cast<const SizedInfo*>(info)->size, found->value);
}

const char* ParameterNames(const ErrorInfo* info) {
  auto* record = static_cast<const ParameterInfo*>(info);
  // Parameters "line" and "column" give "line,column,$module".
  return TextAt<char>(info, record->size, record->names);
}

const ErrorInfoOps kParameterOps = {FreeRecord,      CloneSized,    GetWideMessage,
                                    NumberParameter, AnsiParameter, WideParameter,
                                    ParameterNames};

}  // namespace

Error MakeParameterError(uint32_t code, const char16_t* message, ErrorLocation location,
                         std::initializer_list<ErrorParameter> parameters) noexcept {
  // No record is allocated for success.
  if (code == 0) return Error();
  try {
    std::string names;
    // Appending can throw bad_alloc, which the catch below turns into the out-of-memory error.
    for (const ErrorParameter& parameter : parameters) names.append(parameter.name).append(",");
    names += "$module";

    // With two parameters, the fixed size is sizeof(ParameterInfo) plus twice
    // sizeof(StoredParameter); the texts are added after that.
    Builder builder(sizeof(ParameterInfo) + parameters.size() * sizeof(StoredParameter));
    size_t messageSlot = builder.Reserve(message);
    size_t namesSlot = builder.Reserve(names.c_str());
    std::vector<size_t> slots;
    slots.reserve(parameters.size());
    for (const ErrorParameter& parameter : parameters) {
      switch (parameter.type) {
        // A number needs no room; the 0 keeps slots indexed like the parameters.
        case ErrorParameter::Type::Number: slots.push_back(0); break;
        case ErrorParameter::Type::Narrow: slots.push_back(builder.Reserve(parameter.narrow)); break;
        case ErrorParameter::Type::Wide: slots.push_back(builder.Reserve(parameter.wide)); break;
      }
    }
    // The size is final here, so no Reserve may follow.
    ErrorInfo* info = builder.Allocate(code, &kParameterOps, location);
    if (!info) return Error::OutOfMemory();
    auto* record = static_cast<ParameterInfo*>(info);
    record->size = static_cast<uint32_t>(builder.size());
    record->message = builder.Place(messageSlot, message);
    record->names = builder.Place(namesSlot, names.c_str());
    record->count = static_cast<uint32_t>(parameters.size());
    // Parameters returns const, but the record was just allocated and is writable.
    auto* stored = const_cast<StoredParameter*>(Parameters(info));
    size_t i = 0;
    for (const ErrorParameter& parameter : parameters) {
      // A number keeps its value; text kinds replace it with the field that Place returns.
      uint64_t value = parameter.number;
      if (parameter.type == ErrorParameter::Type::Narrow) value = builder.Place(slots[i], parameter.narrow);
      if (parameter.type == ErrorParameter::Type::Wide) value = builder.Place(slots[i], parameter.wide);
      stored[i++] = {parameter.name, parameter.type, value};
    }
    return Error::FromInfo(info);
  } catch (...) {  // the names list could not be built
    return Error::OutOfMemory();
  }
}

}  // namespace Common
