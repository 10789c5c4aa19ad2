#include "core/network/storage/s3/client/s3_traits.h"

#include <memory>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/rest_time.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/xml/xml.h"

namespace Network::Storage::S3 {
namespace {

const Common::XmlNode* LastChildNamed(const Common::XmlNode& parent, std::string_view name) {
  for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it) {
    if ((*it)->name == name) return it->get();
  }
  return nullptr;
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
  if (const Common::XmlNode* next = Common::FindChild(&response, "NextMarker"))
    return ToUtf8String(JoinText(*next));
  // Without a delimiter the server names no next marker; a page it cut short
  // would otherwise end the listing with the rest of the keys unseen.
  const Common::XmlNode* truncated = Common::FindChild(&response, "IsTruncated");
  if (!truncated || JoinText(*truncated) != u"true") return std::string();
  const Common::XmlNode* last = LastChildNamed(response, GetFileElement());
  const Common::XmlNode* key = last ? Common::FindChild(last, GetKeyElement()) : nullptr;
  return key ? ToUtf8String(JoinText(*key)) : std::string();
}

}  // namespace Network::Storage::S3
