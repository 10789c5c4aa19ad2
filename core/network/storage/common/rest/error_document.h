// The error document of the store's REST protocol: a body whose root element
// is "Error", naming what went wrong in its "Code" child. A store sends one
// with a failure status, and some send one with a 2xx status: a copy that
// failed after its status line had gone out, a gateway in front of the
// store. The status alone does not tell such an answer from a success.
//
//   if (std::optional<std::string> code = ReadErrorCode(data, size)) {
//     uint64_t status = GetErrorCodeStatus(*code);  // "SlowDown": 503
//   }
//
// Free functions without state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Network::Storage {

// The text of the "Code" child of the error document that `data` holds,
// empty when it has none or the document cannot be read to its end. No
// value when the body is no error document: empty, another document, or
// not XML. Only a body that starts like an error document is read as XML,
// so other answers cost a glance at their first bytes.
std::optional<std::string> ReadErrorCode(const char* data, size_t size);

// The HTTP status the store sends with the error `code`. 500 for a code not
// known here, the empty one among them: a failure that tells nothing of
// what the store did.
uint64_t GetErrorCodeStatus(std::string_view code);

}  // namespace Network::Storage
