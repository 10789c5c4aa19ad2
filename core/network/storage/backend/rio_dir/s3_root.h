// CreateRootDir: the root directory of the bucket a mount's settings file
// names, reached through the S3 dialect of its flavour.
//
//   std::unique_ptr<rio_dir> root;
//   Common::Error error = CreateRootDir(params, root);  // settings, Connect, root folder
//
// Threads: runs on the mount thread; blocks on the store while the missing
// buckets and folders are made.
#pragma once

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"
#include "include/qelfs.h"

namespace Network::Storage::Backend {

// The settings path of the parameters as UTF-16: ASCII bytes as they are,
// every byte at or above 0x80 as its escape unit (U+F800 | byte), so the
// local file name converts back to exactly those bytes. Null or empty gives
// the empty path.
std::u16string SettingsPathToUtf16(const qelfs_params_t* params);

// Reads the settings, connects and opens the root. Every failure is the
// result, `root` then untouched.
Common::Error CreateRootDir(const qelfs_params_t* params, std::unique_ptr<rio_dir>& root);

}  // namespace Network::Storage::Backend
