/*
 * Records in an error whether a rename's head copy was made, and reads that back. WithHeadCopy
 * keeps the error's code and message, adds the choice as a numeric parameter and nests the
 * original as the inner error; GetHeadCopy maps the parameter back to a HeadCopy.
 */
#include "core/network/storage/common/rest/head_copy.h"

#include <string>

#include "core/common/error_parameters.h"

namespace Network::Storage {

namespace {
constexpr char kParameter[] = "headCopy";
}  // namespace

Common::Error WithHeadCopy(const Common::Error& error, HeadCopy copy, Common::ErrorLocation location) {
  // A success carries no parameter and is passed through unchanged.
  if (error.Succeeded()) return error;
  const std::u16string message = error.GetMessage();
  Common::Error marked = Common::MakeParameterError(
      error.Code(), message.empty() ? nullptr : message.c_str(), location,
      {Common::ErrorParameter::Number(kParameter, static_cast<uint64_t>(copy))});
  marked.AddInnerError(error);
  return marked;
}

HeadCopy GetHeadCopy(const Common::Error& error) {
  switch (error.GetNumberParameter(kParameter)) {
    case static_cast<uint64_t>(HeadCopy::kMade):
      return HeadCopy::kMade;
    case static_cast<uint64_t>(HeadCopy::kCannotTell):
      return HeadCopy::kCannotTell;
    // Any value besides the two known ones reads as kNotMade.
    default:
      return HeadCopy::kNotMade;
  }
}

}  // namespace Network::Storage
