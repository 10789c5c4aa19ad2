// The listings of one folder: its entries, or whether it holds anything.
#pragma once

#include <memory>
#include <string>

#include "core/network/storage/common/dir_entry.h"
#include "core/network/storage/common/rest/resource_enumerator.h"

namespace Network::Storage {

// The objects and subfolders directly under `prefix` ("dir/"), as entries of
// `entries` named relative to it. The base notes objects without adding
// them; a dialect adds its object entries in ProcessFile. Process fails with
// Common::Error 0x40011 "The specified file does not exist." when a non-empty
// prefix matched nothing at all, not even the folder's own marker object.
class FileEnumerator : public BlobEnumerator {
 public:
  FileEnumerator(std::shared_ptr<ConnectionContext> context, DirEntryMap& entries,
                 std::string container, std::string prefix);

  void Process() override;

 protected:
  DirEntryMap& GetEntries() const { return *entries_; }

  bool ProcessFile(const Common::XmlNode& item) override;
  // Adds the subfolder as a folder entry, turning an object entry of the
  // same name into it.
  bool ProcessFolder(const Common::XmlNode& item) override;

 private:
  DirEntryMap* entries_;
  bool found_ = false;
};

// Whether anything besides the folder's own marker object exists under
// `prefix`, and whether the marker does. Reads pages of at most two keys
// until something besides the marker shows or a page says it is the last:
// a page may list nothing (its keys hidden or deleted) and still say more
// follow, so "nothing" is only told by the whole listing; Process fails as
// the paging loop does where the listing cannot go on.
class FileExistenceChecker final : public BlobEnumerator {
 public:
  FileExistenceChecker(std::shared_ptr<ConnectionContext> context, std::string container,
                       std::string prefix);

  // Something besides the marker is there.
  bool Found() const { return found_; }
  // The marker (the prefix itself as a key) is there.
  bool MarkerFound() const { return markerFound_; }

 protected:
  void AddQueryParameters(Request& request) override;
  bool ProcessFile(const Common::XmlNode& item) override;
  bool ProcessFolder(const Common::XmlNode& item) override;

 private:
  bool found_ = false;
  bool markerFound_ = false;
};

}  // namespace Network::Storage
