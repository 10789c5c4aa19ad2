#include "core/network/storage/common/rest/resource_enumerator.h"

#include <set>

#include "core/network/storage/common/connection_context.h"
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
  std::set<std::string> usedMarkers;
  for (;;) {
    auto receiver = std::make_shared<ResponseToSelfBufferReceiver>();
    RequestGet request(*context_, container_, receiver);
    AddQueryParameters(request);
    if (!marker.empty()) request.SetQueryParameter(GetTraits().GetMarkerParameter(), marker);
    ExecuteChecked(request, QEL_LOCATION);

    std::unique_ptr<Common::XmlNode> root;
    ParseResponseBody(*receiver, root);
    const Common::XmlNode* items = root.get();
    if (const char* name = GetItemsElementName()) items = Common::FindChild(root.get(), name);
    if (items) {
      for (const auto& item : items->children) {
        if (ProcessItem(*item)) return;
      }
    }

    marker = GetNextMarker(*root);
    if (marker.empty() || !usedMarkers.insert(marker).second) return;
  }
}

void ResourceEnumerator::AddQueryParameters(Request& request) {
  GetTraits().PrepareListRequest(request);
}

std::string ResourceEnumerator::GetNextMarker(const Common::XmlNode& response) {
  return GetTraits().ReadNextMarker(response);
}

BlobEnumerator::BlobEnumerator(std::shared_ptr<ConnectionContext> context, std::string container,
                               std::string prefix, std::string delimiter)
    : ResourceEnumerator(std::move(context), std::move(container)),
      prefix_(ToUtf16String(prefix)),
      narrowPrefix_(std::move(prefix)),
      delimiter_(std::move(delimiter)) {}

void BlobEnumerator::AddQueryParameters(Request& request) {
  Traits& traits = GetTraits();
  traits.PrepareBlobListRequest(request);
  if (!delimiter_.empty()) request.SetQueryParameter(traits.GetDelimiterParameter(), delimiter_);
  if (!narrowPrefix_.empty()) request.SetQueryParameter(traits.GetPrefixParameter(), narrowPrefix_);
  ResourceEnumerator::AddQueryParameters(request);
}

const char* BlobEnumerator::GetItemsElementName() { return GetTraits().GetBlobListElement(); }

bool BlobEnumerator::ProcessItem(const Common::XmlNode& item) {
  Traits& traits = GetTraits();
  if (item.name == traits.GetFileElement()) return ProcessFile(item);
  if (item.name == traits.GetFolderElement()) return ProcessFolder(item);
  return false;
}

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
  if (!administrator_ && traits.IsHiddenContainer(item)) return false;
  const Common::XmlNode* name = Common::FindChild(&item, traits.GetContainerNameElement());
  (*entries_)[name ? JoinText(*name) : std::u16string()].type = DirEntry::kFolder;
  return false;
}

}  // namespace Network::Storage
