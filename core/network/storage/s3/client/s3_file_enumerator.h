// The S3 listing of one folder: objects and subfolders as directory entries.
#pragma once

#include <memory>
#include <string>

#include "core/network/storage/common/rest/file_enumerator.h"

namespace Network::Storage::S3 {

// Each listed object directly under the prefix becomes an entry {137, size
// and allocated size unknown, time 0}; its properties are read later, one
// object at a time. An object named like a folder replaces the folder's
// entry. The folder's own marker object adds no entry.
class FileEnumerator final : public Network::Storage::FileEnumerator {
 public:
  FileEnumerator(std::shared_ptr<ConnectionContext> context, DirEntryMap& entries,
                 std::string container, std::string prefix);

 protected:
  // Throws the mandatory-tag error for an item without "Key".
  bool ProcessFile(const Common::XmlNode& item) override;
};

}  // namespace Network::Storage::S3
