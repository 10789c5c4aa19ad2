/*
 * Gives every file object its default control request answer: not supported, unless an error is
 * pending.
 */
#include "core/common/file_object.h"

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/common/file_object");

file_object::~file_object() = default;

void file_object::IOCTL(ioctl_request&) {
  if (HasError()) return;
  SetError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}
