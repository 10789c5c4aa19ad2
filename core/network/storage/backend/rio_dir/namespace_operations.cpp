// The mount handler's operations that change the namespace, and swap.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/common/ascii_case.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/guid.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/backend/rio_dir/mount_handler_impl.h"
#include "core/network/storage/backend/rio_dir/qel_file.h"
#include "core/network/storage/common/rest/head_copy.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/namespace_operations");

namespace Network::Storage::Backend {
namespace {

using Common::MakeError;
using namespace Common::FileError;

// Swap copies through pieces of this size.
constexpr uint64_t kCopyPiece = 0x800000;

// The path below the root that a path key ("/d/f") stands for ("d/f"), as
// every root takes it.
std::u16string BelowRoot(const std::u16string& key) { return key.substr(key.find_first_not_of(u'/')); }

// Where swap writes its copy of the source before renaming it over the
// destination `path`: a new name in the same folder, which nobody else opens.
std::u16string InterimPath(const std::u16string& path) {
  Common::Guid guid;
  Common::MakeRandomGuid(guid, 0);
  const std::u16string name =
      u".qelfs-swap-" + Common::WidenToUtf16(Common::ToLowerAscii(Common::GuidToString(guid)));
  const size_t slash = path.rfind(u'/');
  return (slash == std::u16string::npos ? u"" : path.substr(0, slash + 1)) + name;
}

}  // namespace

Common::Error MountHandlerImpl::MakeDir(const char* path) {
  // The check for a file of the name and the marker's write are one step
  // for the opens and renames of the mount that would put a file there.
  PathLocks::Placing placing(paths_, PathKey(path));
  return ChangeByPath(path, kCreate, QEL_LOCATION,
                      [](rio_dir& view, const char16_t* name) { view.CreateDir(name, nullptr); });
}

Common::Error MountHandlerImpl::Unlink(const char* path) {
  // Removed under an open handle, a file loses what the handle appends
  // later, and its chunks stay behind in the store.
  PathLocks::Changing changing(paths_, {PathKey(path)});
  if (Common::Error error = CheckClosed({path}); error.Failed()) return error;
  return ChangeByPath(path, kDelete, QEL_LOCATION,
                      [](rio_dir& view, const char16_t* name) { view.Remove(name); });
}

Common::Error MountHandlerImpl::RemoveDir(const char* path) {
  // The folder is found empty and its marker deleted with no creation,
  // mkdir or rename into it under way in the mount, nor a change of its name.
  PathLocks::RemovingFolder removing(paths_, PathKey(path));
  return ChangeByPath(path, kDelete, QEL_LOCATION,
                      [](rio_dir& view, const char16_t* name) { view.RemoveDir(name); });
}

Common::Error MountHandlerImpl::ChangeByPath(
    const char* path, Common::CodedMessage refusal, const Common::ErrorLocation& location,
    const std::function<void(rio_dir&, const char16_t*)>& change) {
  std::u16string name;
  if (!HostPathToUtf16(path, name)) return MakeError(refusal, location);
  std::unique_ptr<rio_dir> view;
  if (Common::Error error = OpenRootView(view); error.Failed()) return error;
  change(*view, name.c_str());
  return view->TakeError();
}

Common::Error MountHandlerImpl::CheckClosed(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (Common::Error error = CheckNoOtherHandle(PathKey(path), path, 0); error.Failed()) return error;
  }
  return Common::kNoError;
}

Common::Error MountHandlerImpl::CheckNoOtherHandle(const std::u16string& key, const char* path, int own) {
  if (key.empty()) return Common::kNoError;
  std::lock_guard<std::mutex> lock(mapMutex_);
  auto count = pathCounts_.find(key);
  if (count == pathCounts_.end() || count->second <= own) return Common::kNoError;
  return Common::MakeParameterError(HostError::kFileOpen, nullptr, QEL_LOCATION,
                                    {Common::ErrorParameter::Narrow("FileName", path)});
}

Common::Error MountHandlerImpl::Rename(const char* source, const char* destination) {
  std::u16string from;
  std::u16string to;
  if (!HostPathToUtf16(source, from) || !HostPathToUtf16(destination, to)) return MakeError(kRename, QEL_LOCATION);
  PathLocks::Placing placing(paths_, PathKey(to), PathKey(from));
  if (Common::Error error = CheckClosed({source, destination}); error.Failed()) return error;
  std::unique_ptr<rio_dir> view;
  if (Common::Error error = OpenRootView(view); error.Failed()) return error;
  return RenameByHeadCopy(*view, from, to);
}

Common::Error MountHandlerImpl::RenameByHeadCopy(rio_dir& view, const std::u16string& from,
                                                 const std::u16string& to) {
  view.Rename(from.c_str(), to.c_str());
  Common::Error result = view.TakeError();
  if (result.Failed() && GetHeadCopy(result) == HeadCopy::kMade) {
    // The file lives at the new name: answering the failure of a later step
    // would have a host retry a rename that took effect, or trust a
    // replaced file to be still there.
    QEL_TRACE("the rename of '%s' to '%s' took effect; a step after its copy failed",
              Common::ToUtf8String(from).c_str(), Common::ToUtf8String(to).c_str());
    Common::LogError(1, result);
    return Common::kNoError;
  }
  return result;
}

Common::Error MountHandlerImpl::RenameSafe(const char* source, const char* destination) {
  std::u16string from;
  std::u16string to;
  if (!HostPathToUtf16(source, from) || !HostPathToUtf16(destination, to)) return MakeError(kRename, QEL_LOCATION);
  PathLocks::Placing placing(paths_, PathKey(to), PathKey(from));
  if (Common::Error error = CheckClosed({source, destination}); error.Failed()) return error;
  std::unique_ptr<rio_dir> view;
  if (Common::Error error = OpenRootView(view); error.Failed()) return error;
  bool exists = false;
  if (Common::Error error = CheckFileExists(to.c_str(), *view, exists); error.Failed()) return error;
  if (exists) return Common::Error(HostError::kExists, QEL_LOCATION);
  return RenameByHeadCopy(*view, from, to);
}

Common::Error MountHandlerImpl::Clone(const char*, const char*) { return MakeError(kNotSupported, QEL_LOCATION); }

Common::Error MountHandlerImpl::ReadContents(const std::string& path, std::vector<unsigned char>& bytes) {
  std::unique_ptr<raccess_file> from;
  if (Common::Error error = OpenOrCreateFile(path.c_str(), QELFS_O_READ, from); error.Failed()) return error;
  auto* reader = dynamic_cast<i_file*>(from.get());
  if (!reader) return MakeError(kInvalidUsage, QEL_LOCATION);
  const uint64_t size = from->GetSize();
  if (Common::Error error = from->TakeError(); error.Failed()) return error;
  std::fprintf(stderr, "nrBytes = %zu\n", static_cast<size_t>(size));
  try {
    bytes.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return MakeError(kOutOfMemory, QEL_LOCATION);
  }
  uint64_t done = 0;
  while (done < size) {
    uint64_t piece = 0;
    reader->Read(bytes.data() + done, std::min(kCopyPiece, size - done), &piece);
    if (reader->HasError()) return reader->TakeError();
    if (piece == 0) break;
    done += piece;
  }
  if (done < size) return MakeError(kChanged, QEL_LOCATION);
  return Common::kNoError;
}

Common::Error MountHandlerImpl::WriteNewFile(rio_dir& view, const std::u16string& name,
                                             const std::vector<unsigned char>& bytes) {
  std::unique_ptr<rio_file> to(view.CreateIO(name.c_str(), false, nullptr));
  if (Common::Error error = view.TakeError(); error.Failed()) return error;
  auto* writer = dynamic_cast<o_file*>(to.get());
  if (!writer) return MakeError(kInvalidUsage, QEL_LOCATION);
  const uint64_t size = bytes.size();
  uint64_t written = 0;
  while (written < size) {
    uint64_t piece = 0;
    writer->Write(bytes.data() + written, std::min(kCopyPiece, size - written), &piece);
    if (writer->HasError()) return writer->TakeError();
    if (piece == 0) break;
    written += piece;
  }
  if (written < size) return MakeError(kCopy, QEL_LOCATION);
  writer->Flush();
  return writer->TakeError();
}

Common::Error MountHandlerImpl::CopyContents(const std::string& source, const std::u16string& destinationKey,
                                             const std::u16string& interimKey, CopyOutcome& outcome) {
  outcome = CopyOutcome::kUnchanged;
  // The whole source is read first: a failed read leaves the destination
  // as it was.
  std::vector<unsigned char> bytes;
  if (Common::Error error = ReadContents(source, bytes); error.Failed()) return error;
  // The copy is made whole under a name of its own beside the destination
  // and only then renamed over it, which replaces the destination's head in
  // one request: a failure before that request leaves the destination as it
  // was, and from it on the destination holds the copy.
  const std::u16string destination = BelowRoot(destinationKey);
  const std::u16string interim = BelowRoot(interimKey);
  std::unique_ptr<rio_dir> view;
  if (Common::Error error = OpenRootView(view); error.Failed()) return error;
  Common::Error result = WriteNewFile(*view, interim, bytes);
  if (result.Failed()) {
    // The removal's recovery takes a copy made only in part.
    RemoveInterim(*view, interim);
    return result;
  }
  // Once the store answered the copy of the head, the swap has happened,
  // and nothing here may delete the chunks the destination then names.
  result = RenameByHeadCopy(*view, interim, destination);
  if (result.Succeeded()) {
    outcome = CopyOutcome::kReplaced;
    return result;
  }
  if (GetHeadCopy(result) == HeadCopy::kCannotTell) {
    // Either head may be the destination's: nothing is deleted.
    outcome = CopyOutcome::kUnknown;
    QEL_TRACE("the swap's copy '%s' stays: whether it replaced '%s' cannot be told",
              Common::ToUtf8String(interim).c_str(), Common::ToUtf8String(destination).c_str());
    return result;
  }
  // Refused before its head reached the destination: the copy names a chunk
  // set of its own, which goes with it.
  RemoveInterim(*view, interim);
  return result;
}

void MountHandlerImpl::RemoveInterim(rio_dir& view, const std::u16string& interim) {
  view.Remove(interim.c_str());
  const Common::Error left = view.TakeError();
  if (left.Failed() && left.Code() != kNotFound.code) {
    QEL_TRACE("the swap's copy '%s' stays behind", Common::ToUtf8String(interim).c_str());
    Common::LogError(1, left);
  }
}

Common::Error MountHandlerImpl::SwapHold::Begin(uint64_t source, uint64_t destination) {
  std::lock_guard<std::mutex> lock(handler_.mapMutex_);
  handles_[0] = source;
  handles_[1] = destination;
  HandleEntry* entries[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto found = handler_.handles_.find(handles_[i]);
    if (found == handler_.handles_.end()) return MakeError(kInvalidHandle, QEL_LOCATION);
    entries[i] = &found->second;
  }
  for (HandleEntry* entry : entries) {
    if (entry->object->IsDirectory()) return MakeError(kInvalidUsage, QEL_LOCATION);
  }
  // Every request queued or running, every close and every other swap holds
  // a reference of its own; the check and the hold are one step under the
  // lock, so a request pushed after it waits for the swap.
  for (HandleEntry* entry : entries) {
    if (entry->object.use_count() != 1) return Common::Error(HostError::kBusy, QEL_LOCATION);
  }
  for (int i = 0; i < 2; ++i) {
    files[i] = std::dynamic_pointer_cast<QelFile>(entries[i]->object);
    paths[i] = entries[i]->path;
    keys[i] = entries[i]->key;
  }
  if (keys[0] == keys[1] || !files[0] || !files[1]) return MakeError(kInvalidUsage, QEL_LOCATION);
  for (HandleEntry* entry : entries) {
    entry->swapping = true;
    entry->object->HoldRequests();
  }
  held_ = true;
  return Common::kNoError;
}

MountHandlerImpl::SwapHold::~SwapHold() {
  if (!held_) return;
  for (const std::shared_ptr<QelFile>& file : files) file->ReleaseRequests();
  // The swap's references go before a waiting close looks: it refuses while
  // anything else holds the object.
  for (std::shared_ptr<QelFile>& file : files) file.reset();
  {
    std::lock_guard<std::mutex> lock(handler_.mapMutex_);
    for (uint64_t handle : handles_) {
      auto found = handler_.handles_.find(handle);
      if (found != handler_.handles_.end()) found->second.swapping = false;
    }
  }
  handler_.swapEnded_.notify_all();
}

Common::Error MountHandlerImpl::Swap(uint64_t source, uint64_t destination) {
  SwapHold held(*this);
  if (Common::Error error = held.Begin(source, destination); error.Failed()) return error;
  std::string (&paths)[2] = held.paths;
  // The copy's name is the swap's until it ends: an open, stat, unlink or
  // rename of it that a listing showed waits, and then finds what the swap
  // left. It is put into the destination's folder, whose guard comes first.
  const std::u16string interim = InterimPath(held.keys[1]);
  PathLocks::Filling filling(paths_, PathLocks::FolderOf(interim));
  PathLocks::Changing changing(paths_, {held.keys[0], held.keys[1], interim});
  // Another handle of the destination keeps its old size and would read
  // the copy, or zeros, as the old content.
  if (Common::Error error = CheckNoOtherHandle(held.keys[1], paths[1].c_str(), 1); error.Failed()) return error;
  std::fprintf(stderr, "qelfs_swap(src = '%s', dst = '%s')\n", paths[0].c_str(), paths[1].c_str());
  // What the handles appended is part of what they swap.
  for (const std::shared_ptr<QelFile>& file : held.files) {
    if (Common::Error error = file->Sync(); error.Failed()) return error;
  }
  // The handles' own files are closed during the copy, so that neither
  // holds a share lock the copy needs nor later writes a stale state over
  // it; each is opened again at the path its handle is then recorded under.
  for (const std::shared_ptr<QelFile>& file : held.files) file->DropFile();
  CopyOutcome outcome = CopyOutcome::kUnchanged;
  Common::Error result = CopyContents(paths[0], held.keys[1], interim, outcome);
  if (outcome == CopyOutcome::kUnknown) {
    // Whether the destination holds the copy cannot be told: either path
    // may hold what the other handle expects, so neither is opened again.
    // Each file is whole, and the destination is old or the copy.
    for (const std::shared_ptr<QelFile>& file : held.files) file->FailFile(result);
    return result;
  }
  // Once the destination's head is the copy's, the swap has happened,
  // whatever failed after that: the answer says so, and the handles name
  // the exchanged paths.
  if (outcome == CopyOutcome::kReplaced) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    auto from = handles_.find(source);
    auto to = handles_.find(destination);
    if (from == handles_.end() || to == handles_.end()) {
      Common::LogError(1, MakeError(kInvalidUsage, QEL_LOCATION));
    } else {
      std::swap(from->second.path, to->second.path);
      std::swap(from->second.key, to->second.key);
      std::swap(paths[0], paths[1]);
    }
  }
  // A handle that cannot be opened again at the path it now names answers
  // that failure to every request until it is closed; it never falls back
  // to another path, and the answer stays what the files show.
  for (int i = 0; i < 2; ++i) {
    const std::string& path = paths[i];
    Common::Error error = held.files[i]->ReplaceFile([this, &path](uint32_t flags, std::unique_ptr<raccess_file>& file) {
      return OpenOrCreateFile(path.c_str(), flags, file);
    });
    if (error.Failed()) {
      QEL_TRACE("the swap's handle of '%s' could not open it again", path.c_str());
      Common::LogError(1, error);
    }
  }
  return result;
}

}  // namespace Network::Storage::Backend
