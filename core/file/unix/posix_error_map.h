// The errors of the local file layer, from the system's error number.
#pragma once

#include "core/common/error.h"
#include "core/common/error_codes.h"

// An error for a failed system call of the local file layer: a few error
// numbers have codes of their own (EEXIST, ENOMEM, ENOENT, ENOSPC,
// EOPNOTSUPP, EROFS, EBUSY, ENODEV, ENOMEDIUM, EPERM, EACCES, ETXTBSY), any
// other gets `fallback`; a lock failure (0x40017) keeps its own code for a
// refused access. Carries "path1" and "path2" when both are given, "path"
// when only `path1` is, and `errorNumber` as its inner error.
Common::Error MapErrno(int errorNumber, Common::CodedMessage fallback, const char* path1,
                       const char* path2, Common::ErrorLocation location);
