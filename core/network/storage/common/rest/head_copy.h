// How far a failed rename got: whether the copy of its head, the one request
// that moves the file, is stored at the target. A rename that fails tells it
// in the error it throws, and a caller that must answer for the names (a
// swap) reads it back from the error its directory view keeps.
//
//   try {
//     file->Rename(container, key);
//   } catch (const Common::Error& error) {
//     if (GetHeadCopy(error) == HeadCopy::kMade) ...  // the target holds the file
//   }
//
// The code of the error stays the cause's: the host sees what it would see
// without the mark.
#pragma once

#include "core/common/error.h"

namespace Network::Storage {

enum class HeadCopy {
  // The copy was not stored: the store refused it, or the rename failed
  // before sending it. Also what an error without the mark says.
  kNotMade = 0,
  // The store answered the copy with success; a later step failed.
  kMade = 1,
  // The copy's answer was lost (a transport failure, a server error): the
  // target may hold the copy or not.
  kCannotTell = 2,
};

// `error`, with the same code and message, carrying `copy`, and `error` as
// its cause. A success value stays success.
Common::Error WithHeadCopy(const Common::Error& error, HeadCopy copy, Common::ErrorLocation location);

// What `error` says of the copy; kNotMade when it says nothing.
HeadCopy GetHeadCopy(const Common::Error& error);

}  // namespace Network::Storage
