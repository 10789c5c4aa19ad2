/*
 * Adapts the shared REST folder listing to S3: each listed object's "Key" is turned into an entry
 * name by the base class, an entry is stored under that name, and the common item handling then
 * runs.
 */
#include "core/network/storage/s3/client/s3_file_enumerator.h"

#include "core/network/storage/common/rest/xml_response.h"
#include "core/network/storage/common/traits.h"

namespace Network::Storage::S3 {

FileEnumerator::FileEnumerator(std::shared_ptr<ConnectionContext> context, DirEntryMap& entries,
                               std::string container, std::string prefix)
    : Network::Storage::FileEnumerator(std::move(context), entries, std::move(container),
                                       std::move(prefix)) {}

bool FileEnumerator::ProcessFile(const Common::XmlNode& item) {
  std::u16string key = GetMandatoryTagText(item, GetTraits().GetKeyElement());
  std::u16string name;
  // A key that GetEntryName rejects adds no entry, but the item still reaches the base handling
  // below.
  if (GetEntryName(key, false, name)) GetEntries()[name] = DirEntry();
  return Network::Storage::FileEnumerator::ProcessFile(item);
}

}  // namespace Network::Storage::S3
