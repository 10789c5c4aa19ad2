// Codes of the REST layer (facility 0x282), each with the catalogue slot of
// its text. Where something named is missing, the error's "content"
// parameter names it.
#pragma once

#include "core/common/error_codes.h"

namespace Network::Storage::RestError {

// "Failed to parse XML received in response from network storage server."
inline constexpr Common::CodedMessage kResponseXml{0x2820001, 101};
// "Mandatory tag is absent in XML received in response from network storage server."
inline constexpr Common::CodedMessage kMandatoryTag{0x2820002, 104};
// "Mandatory network storage file metadata is absent."
inline constexpr Common::CodedMessage kMandatoryMetadata{0x2820003, 103};
// "Mandatory parameter is expected."
inline constexpr Common::CodedMessage kMandatoryParameter{0x2820006, 102};

}  // namespace Network::Storage::RestError
