// The entry cache of a folder object, the lookups that fill it and the
// iterators that step through it.
#include <optional>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/network/storage/common/dir.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/blob_properties.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/dir");

namespace Network::Storage {
namespace {

constexpr DirEntry kEndEntry{};  // {137, all bits set, all bits set, 0}
constexpr DirEntry kRootEntry{DirEntry::kFolder, 0, 0, 0};

// Whether the cached entry can be shown without a stat.
bool IsKnown(const DirEntry& entry) {
  if (entry.type == DirEntry::kFolder) return true;
  return entry.type == DirEntry::kObject && static_cast<int64_t>(entry.size) >= 0 &&
         static_cast<int64_t>(entry.allocatedSize) >= 0;
}

}  // namespace

void PosixDir::UpdateCache(DirEntryMap listing) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex_);
  for (auto& [name, listed] : listing) {
    auto cached = cache_.find(name);
    // A listing reports objects with time 0: what a stat read stays.
    if (cached != cache_.end() && cached->second.modificationTime > listed.modificationTime) {
      listed = cached->second;
    }
  }
  cache_ = std::move(listing);
}

bool PosixDir::FindNextEntry(std::u16string& name, DirEntry& entry) {
  std::lock_guard<std::recursive_mutex> hold(cacheMutex_);
  auto it = name.empty() ? cache_.begin() : cache_.upper_bound(name);
  while (it != cache_.end()) {
    if (!IsKnown(it->second)) {
      DirEntry stat;
      bool present = false;
      try {
        const std::u16string path = JoinPath(it->first);
        present = TryStat(stat, path) || TryStat(stat, path);
      } catch (const Common::Error& error) {
        if (!IsUnusableSizeError(error)) throw;
      }
      // Gone since the listing, or a head no file can have (its stat says
      // so by name): one such object must not end the listing.
      if (!present) {
        it = cache_.erase(it);
        continue;
      }
      it->second = stat;
    }
    name = it->first;
    entry = it->second;
    return true;
  }
  return false;
}

bool PosixDir::GetNextEntry(std::u16string& name, DirEntry& entry) {
  if (name.empty()) {
    DirEntryMap listing;
    environment_->ListDirectory(path_, listing);
    UpdateCache(std::move(listing));
  }
  return FindNextEntry(name, entry);
}

Common::Error PosixDir::DoGetNext(std::u16string& name, DirEntry& entry) {
  Common::Error result;
  try {
    if (GetNextEntry(name, entry)) return Common::kNoError;
    result = Common::MakeError(Common::FileError::kEndOfFile, QEL_LOCATION);
  } catch (const Common::Error& error) {
    result = error;
  }
  name.clear();
  entry = kEndEntry;
  return result;
}

bool PosixDir::TryStat(DirEntry& entry, const std::u16string& path) {
  try {
    environment_->GetDirectoryEntry(entry, path);
    return true;
  } catch (const Common::Error& error) {
    // Anything but "no such object" (a folder that could not answer, say)
    // is the caller's to see: it does not mean the name is absent.
    if (error.Code() != Common::FileError::kNotFound.code) throw;
  }
  return false;
}

DirEntry PosixDir::GetExact(const std::u16string& name) {
  const std::u16string path = JoinPath(name);
  DirEntry entry;
  if (TryStat(entry, path)) return entry;
  DirEntryMap listing;
  environment_->ListDirectory(path_, listing);
  auto found = listing.find(name);
  if (found != listing.end() && found->second.type == DirEntry::kFolder) {
    entry = found->second;
    UpdateCache(std::move(listing));
    return entry;
  }
  // The first stat was the listed object's first answer.
  if (found != listing.end() && TryStat(entry, path)) return entry;
  Common::ThrowError(Common::MakeParameterError(
      Common::FileError::kNotFound.code,
      Common::GetMessageText(Common::FileError::kNotFound.message), QEL_LOCATION,
      {Common::ErrorParameter::Wide("path", path.c_str())}));
}

i_dir::iterator* PosixDir::MakeIterator(const std::u16string& folderPath,
                                        const std::u16string& name) {
  try {
    const bool self = folderPath == path_;
    std::optional<PosixDir> other;
    if (!self) other.emplace(environment_, folderPath);
    PosixDir& folder = self ? *this : *other;

    std::u16string current = name;
    DirEntry entry = kEndEntry;
    const std::u16string slashed =
        !folderPath.empty() && folderPath.back() == u'/' ? folderPath : folderPath + u"/";
    if (name == u"/") {
      entry = kRootEntry;
    } else if (!name.empty()) {
      entry = folder.GetExact(name);
    } else if (!folder.GetNextEntry(current, entry)) {
      return new Iterator(std::u16string(), kEndEntry, nullptr, slashed);
    }
    Iterator::Successor successor;
    if (self && name != u"/") {
      successor = [this](std::u16string& next, DirEntry& nextEntry) {
        return DoGetNext(next, nextEntry);
      };
    }
    return new Iterator(std::move(current), entry, std::move(successor), slashed);
  } catch (const Common::Error& error) {
    SetError(error);
    return nullptr;
  }
}

Iterator::Iterator(std::u16string name, DirEntry entry, Successor successor,
                   std::u16string folderPath)
    : name_(std::move(name)),
      entry_(entry),
      successor_(std::move(successor)),
      folderPath_(std::move(folderPath)) {
  if (name_.empty()) SetError(Common::MakeError(Common::FileError::kEndOfFile, QEL_LOCATION));
}

Iterator::~Iterator() = default;

void Iterator::Next() {
  if (HasError()) return;
  if (!successor_) {
    // An iterator standing on one entry has no further entries.
    name_.clear();
    entry_ = kEndEntry;
    SetError(Common::MakeError(Common::FileError::kEndOfFile, QEL_LOCATION));
    return;
  }
  SetError(successor_(name_, entry_));
}

file_identifier* Iterator::GetIdentifier() {
  if (HasError()) return nullptr;
  return new Identifier(GetFullPath());
}

file_identifier* Identifier::Clone() { return new Identifier(path_); }

}  // namespace Network::Storage
