// Everything the library does while it is loaded, in this order; the rest is
// made at its first use. Nothing here can fail or take long: no thread is
// started, no file opened and no library initialised, since the host may
// load the library and never mount anything.
//
// Not here: the converter's recursive mutex is made with the converter's
// other state, at the first conversion (unix/code_page_unix.cpp); the name
// of the version-4 signature algorithm is a constant of the signer
// (signature_v4.h), made by the compiler; and the process's state of OpenSSL
// and libcurl is made before the first pool of the HTTP transport, which
// comes before any use of either (curl_client/process_libraries.h).
#include "core/common/error.h"
#include "core/common/module_path.h"
#include "core/file/unix/directory_watcher.h"
#include "core/file/unix/safe_close.h"
#include "core/network/storage/common/rest/signature_algorithms.h"

namespace {

// Ends the directory watcher's thread, which runs this library's code, when
// the library is unloaded or the process exits. Made first, it is undone
// last; the watcher's own state is never destroyed.
struct DirectoryWatcherStop {
  ~DirectoryWatcherStop() { DirectoryWatcher::Stop(); }
};
[[maybe_unused]] const DirectoryWatcherStop kDirectoryWatcherStop;

}  // namespace

namespace Common {

// The success value that holders reset their errors to.
const Error kNoError;

}  // namespace Common

namespace {

// The file that holds the library, for the resource archive beside it or
// appended to it.
[[maybe_unused]] const bool kModulePathRecorded = (Common::RecordModulePath(), true);

// The digest object of the request signers; it holds no state of OpenSSL's.
[[maybe_unused]] const Network::Storage::Sha256& kSha256 = Network::Storage::GetSha256();

// How a bad close is met, read before any thread of the system runs.
[[maybe_unused]] const CloseGuardMode kCloseGuardMode = GetCloseGuardMode();

}  // namespace
