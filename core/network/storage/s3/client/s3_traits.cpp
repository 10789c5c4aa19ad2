#include "core/network/storage/s3/client/s3_traits.h"

#include <algorithm>
#include <memory>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/rest_time.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/xml/xml.h"

namespace Network::Storage::S3 {
namespace {

// The text of the child `field` of the last child `item` of `parent`, in
// UTF-8; empty when there is none.
std::string LastItemText(const Common::XmlNode& parent, std::string_view item, const char* field) {
  for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it) {
    if ((*it)->name != item) continue;
    const Common::XmlNode* text = Common::FindChild(it->get(), field);
    return text ? ToUtf8String(JoinText(*text)) : std::string();
  }
  return std::string();
}

}  // namespace

std::string Traits::ReadETag(const Request& executed) {
  const HeaderMap& headers = executed.GetResponseHeaders();
  if (auto it = headers.find("ETag"); it != headers.end() && !it->second.empty()) return it->second;

  std::unique_ptr<Common::XmlNode> root;
  ParseResponseBody(executed.GetReceiver(), root);
  std::u16string text = GetMandatoryTagText(*root, "ETag");
  std::string etag;
  for (char16_t unit : text) {
    char byte = static_cast<char>(unit & 0xFF);
    if (byte == '\0') break;
    etag += byte;
  }
  return etag;
}

uint64_t Traits::ReadSize(const Common::XmlNode& item) {
  const Common::XmlNode* size = Common::FindChild(&item, "Size");
  return size ? ParseUInt64(JoinText(*size)) : 0;
}

uint64_t Traits::ReadLastModified(const Common::XmlNode& item) {
  const Common::XmlNode* time = Common::FindChild(&item, "LastModified");
  return time ? ParseIsoTime(JoinText(*time)) : 0;
}

std::string Traits::ReadNextMarker(const Common::XmlNode& response) {
  if (const Common::XmlNode* next = Common::FindChild(&response, "NextMarker")) {
    std::string marker = ToUtf8String(JoinText(*next));
    if (!marker.empty()) return marker;
  }
  // A page cut short without a marker goes on after the last name it
  // holds. Keys and common prefixes are listed in one byte order, so the
  // greater of the two last ones is that name; UTF-8 compares in it.
  if (!IsTruncated(response)) return std::string();
  return std::max(LastItemText(response, GetFileElement(), GetKeyElement()),
                  LastItemText(response, GetFolderElement(), GetFolderNameElement()));
}

bool Traits::IsTruncated(const Common::XmlNode& response) {
  const Common::XmlNode* truncated = Common::FindChild(&response, "IsTruncated");
  return truncated && JoinText(*truncated) == u"true";
}

}  // namespace Network::Storage::S3
