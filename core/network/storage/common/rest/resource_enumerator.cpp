/*
 * Pages through a store listing. Process sends one GET per page, parses its XML and hands each
 * child of the items element to ProcessItem until one returns true, then follows the next marker.
 * Subclasses choose the query parameters, the items element and how items are handled.
 * BlobEnumerator lists objects under a prefix and turns listed names into entry names relative to
 * it. ContainerEnumerator records each visible container as a folder in the caller's map.
 */
#include "core/network/storage/common/rest/resource_enumerator.h"


#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/trace.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/network/storage/common/traits.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/xml/xml.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/resource_enumerator");

namespace Network::Storage {

ResourceEnumerator::ResourceEnumerator(std::shared_ptr<ConnectionContext> context,
                                       std::string container)
    : context_(std::move(context)), container_(std::move(container)) {}

Traits& ResourceEnumerator::GetTraits() const { return *context_->GetTraits(); }

void ResourceEnumerator::Process() {
  std::string marker;
  for (;;) {
    // Each page gets a fresh receiver, so its body is not appended to the previous page's.
    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet request(*context_, container_, receiver);
    AddQueryParameters(request);
    // A page answered with an error document inside a 2xx would read as an
    // empty last page: a folder that looks empty, a chunk set that looks gone.
    request.MarkBodyAsStoreDocument();
    // The first page is asked without a marker.
    if (!marker.empty()) request.SetQueryParameter(GetTraits().GetMarkerParameter(), marker);
    ExecuteChecked(request, QEL_LOCATION);

    std::unique_ptr<Common::XmlNode> root;
    ParseResponseBody(*receiver, root);
    const Common::XmlNode* items = root.get();
    // A null element name means the items are the root's own children. When the named element is
    // absent, no item is processed, but the next marker is still read.
    if (const char* name = GetItemsElementName()) items = Common::FindChild(root.get(), name);
    if (items) {
      for (const auto& item : items->children) {
        // An item handler returning true ends the whole listing, not just this page.
        if (ProcessItem(*item)) return;
      }
    }

    std::string next = GetNextMarker(*root);
    // Only a marker past the one asked with promises names not seen yet. A
    // page that says more follow it but gives no such marker (an empty page
    // without one, or a cache answering the first page again) would end the
    // listing with names unseen, or page for ever: the listing cannot tell
    // what the folder holds.
    if (next.empty() || next == marker) {
      if (!GetTraits().IsTruncated(*root)) return;
      FailPaging("a page cut short names no marker past the one it was asked with");
    }
    // Markers compare as std::string bytes: after marker "b", a next marker of "a" throws.
    if (next < marker) FailPaging("the next marker goes back");
    marker = std::move(next);
  }
}

// Traces the text and throws a corrupted-data error that carries the listed path as its "path"
// parameter.
void ResourceEnumerator::FailPaging(const char* cause) const {
  const std::string path = GetListedPath();
  const std::string text = "The listing of " + path + " cannot go on: " + cause + ".";
  QEL_TRACE("%s", text.c_str());
  Common::ThrowError(Common::MakeParameterError(Common::FileError::kCorrupted.code,
                                                ToUtf16String(text).c_str(), QEL_LOCATION,
                                                {Common::ErrorParameter::Narrow("path", path.c_str())}));
}

std::string ResourceEnumerator::GetListedPath() const { return container_; }

// Blob listings run their own preparation first. Because SetQueryParameter replaces values, a key
// set by a later step wins.
void ResourceEnumerator::AddQueryParameters(Request& request) {
  GetTraits().PrepareListRequest(request);
}

std::string ResourceEnumerator::GetNextMarker(const Common::XmlNode& response) {
  return GetTraits().ReadNextMarker(response);
}

namespace {

bool TraceSkippedName(std::u16string_view name) {
  // Shown with its control characters masked, so it cannot break the trace.
  std::string shown = ToUtf8String(name);
  for (char& c : shown) {
    // Only bytes below 0x20 are masked; UTF-8 bytes of non-ASCII characters are 0x80 or above and
    // stay as they are.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  QEL_TRACE("skipped the listed name '%s': no directory entry can have it", shown.c_str());
  // Returns false so callers can return this directly as "skip the name".
  return false;
}

}  // namespace

bool ResourceEnumerator::IsEntryName(std::u16string_view name) {
  // Rejects empty, ".", ".." and names holding '/' or NUL. The explicit length of 2 is needed,
  // because the literal alone would stop at its NUL.
  if (!name.empty() && name != u"." && name != u".." &&
      name.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string_view::npos)
    return true;
  return TraceSkippedName(name);
}

// The prefix is kept in UTF-16 to match listed names and in its narrow form for the query.
BlobEnumerator::BlobEnumerator(std::shared_ptr<ConnectionContext> context, std::string container,
                               std::string prefix, std::string delimiter)
    : ResourceEnumerator(std::move(context), std::move(container)),
      prefix_(ToUtf16String(prefix)),
      narrowPrefix_(std::move(prefix)),
      delimiter_(std::move(delimiter)) {}

std::string BlobEnumerator::GetListedPath() const { return JoinObjectPath(GetContainer(), narrowPrefix_); }

void BlobEnumerator::AddQueryParameters(Request& request) {
  Traits& traits = GetTraits();
  traits.PrepareBlobListRequest(request);
  if (!delimiter_.empty()) request.SetQueryParameter(traits.GetDelimiterParameter(), delimiter_);
  if (!narrowPrefix_.empty()) request.SetQueryParameter(traits.GetPrefixParameter(), narrowPrefix_);
  ResourceEnumerator::AddQueryParameters(request);
}

bool BlobEnumerator::GetEntryName(const std::u16string& listed, bool folder,
                                  std::u16string& name) const {
  // The listed name must be strictly longer than the prefix. With prefix "dir/", the file
  // "dir/a.txt" gives "a.txt", the folder "dir/sub/" gives "sub", and "dir/" itself gives nothing.
  if (listed.size() <= prefix_.size() || listed.compare(0, prefix_.size(), prefix_) != 0) return false;
  std::u16string_view rest = std::u16string_view(listed).substr(prefix_.size());
  if (folder) {
    // A folder is listed with the delimiter at its end.
    if (rest.back() != u'/') return TraceSkippedName(rest);
    rest.remove_suffix(1);
  }
  if (!IsEntryName(rest)) return false;
  name.assign(rest);
  return true;
}

const char* BlobEnumerator::GetItemsElementName() { return GetTraits().GetBlobListElement(); }

bool BlobEnumerator::ProcessItem(const Common::XmlNode& item) {
  Traits& traits = GetTraits();
  if (item.name == traits.GetFileElement()) return ProcessFile(item);
  if (item.name == traits.GetFolderElement()) return ProcessFolder(item);
  // Elements other than files and folders are ignored, and the listing goes on.
  return false;
}

// Both handlers here return false, so the listing continues past every item.
bool BlobEnumerator::ProcessFile(const Common::XmlNode&) { return false; }

bool BlobEnumerator::ProcessFolder(const Common::XmlNode&) { return false; }

ContainerEnumerator::ContainerEnumerator(std::shared_ptr<ConnectionContext> context,
                                         bool administrator, DirEntryMap& entries)
    : ResourceEnumerator(std::move(context), std::string()),
      entries_(&entries),
      administrator_(administrator) {}

const char* ContainerEnumerator::GetItemsElementName() {
  return GetTraits().GetContainerListElement();
}

bool ContainerEnumerator::ProcessItem(const Common::XmlNode& item) {
  Traits& traits = GetTraits();
  if (item.name != traits.GetContainerElement()) return false;
  // Hidden containers are listed only for an administrator.
  if (!administrator_ && traits.IsHiddenContainer(item)) return false;
  const Common::XmlNode* name = Common::FindChild(&item, traits.GetContainerNameElement());
  // A container without a name element gives an empty text, which IsEntryName rejects.
  std::u16string text = name ? JoinText(*name) : std::u16string();
  // operator[] creates the entry or reuses an existing one, so a container name listed twice
  // yields one folder entry.
  if (IsEntryName(text)) (*entries_)[text].type = DirEntry::kFolder;
  return false;
}

}  // namespace Network::Storage
