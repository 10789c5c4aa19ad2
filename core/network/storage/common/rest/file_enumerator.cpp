/*
 * Lists what lies directly under one folder prefix through BlobEnumerator's paging with "/" as the
 * delimiter. FileEnumerator adds subfolders to the caller's entry map, notes whether any key or
 * folder under the prefix appeared, and fails in Process when a non-empty prefix matched nothing.
 * FileExistenceChecker asks for pages of two keys, keeps the folder's own marker object apart, and
 * returns true from its callbacks at the first other key or folder.
 */
#include "core/network/storage/common/rest/file_enumerator.h"

#include "core/common/error_codes.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/network/storage/common/traits.h"
#include "core/xml/xml.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file_enumerator");

namespace Network::Storage {
namespace {

// An item without the named child yields empty text rather than an error.
std::u16string ChildText(const Common::XmlNode& item, const char* name) {
  const Common::XmlNode* child = Common::FindChild(&item, name);
  return child ? JoinText(*child) : std::u16string();
}

// Two keys tell the folder's own marker from anything else.
constexpr char kExistenceCheckKeys[] = "2";

}  // namespace

// Only the address of `entries` is kept, so the caller's map must outlive the enumerator.
FileEnumerator::FileEnumerator(std::shared_ptr<ConnectionContext> context, DirEntryMap& entries,
                               std::string container, std::string prefix)
    : BlobEnumerator(std::move(context), std::move(container), std::move(prefix), "/"),
      entries_(&entries) {}

void FileEnumerator::Process() {
  // found_ is set by the callbacks while the base pages through the listing, so it can only be
  // checked after the base has finished.
  BlobEnumerator::Process();
  // A missing folder is an error; the top of a container never is.
  if (!found_ && !GetPrefix().empty())
    Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
}

bool FileEnumerator::ProcessFile(const Common::XmlNode& item) {
  // Objects only count toward found_ here; returning false lets the listing go on to the end.
  if (IsUnderPrefix(ChildText(item, GetTraits().GetKeyElement()))) found_ = true;
  return false;
}

bool FileEnumerator::ProcessFolder(const Common::XmlNode& item) {
  std::u16string text = ChildText(item, GetTraits().GetFolderNameElement());
  if (!IsUnderPrefix(text)) return false;
  found_ = true;
  std::u16string name;
  // operator[] creates the entry or reuses one of the same name, and a name GetEntryName rejects
  // adds nothing.
  if (GetEntryName(text, true, name)) (*entries_)[name].type = DirEntry::kFolder;
  return false;
}

FileExistenceChecker::FileExistenceChecker(std::shared_ptr<ConnectionContext> context,
                                           std::string container, std::string prefix)
    : BlobEnumerator(std::move(context), std::move(container), std::move(prefix), "/") {}

void FileExistenceChecker::AddQueryParameters(Request& request) {
  // The two-key page limit is set before the base adds its own parameters.
  request.SetQueryParameter(GetTraits().GetMaxKeysParameter(), kExistenceCheckKeys);
  BlobEnumerator::AddQueryParameters(request);
}

bool FileExistenceChecker::ProcessFile(const Common::XmlNode& item) {
  std::u16string key = ChildText(item, GetTraits().GetKeyElement());
  // The key equal to the prefix is the marker: it is recorded apart and does not set found_, so a
  // folder holding only its marker still reads as empty.
  if (key == GetPrefix()) {
    markerFound_ = true;
    return false;
  }
  if (!IsUnderPrefix(key)) return false;
  found_ = true;
  return true;
}

bool FileExistenceChecker::ProcessFolder(const Common::XmlNode& item) {
  if (!IsUnderPrefix(ChildText(item, GetTraits().GetFolderNameElement()))) return false;
  found_ = true;
  return true;
}

}  // namespace Network::Storage
