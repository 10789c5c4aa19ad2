/*
 * Parses a response body into an XML tree and reads required child elements from it, throwing a
 * REST error that names the missing tag or the place where parsing failed. ParseResponseBody fills
 * `root` first; GetMandatoryTag and GetMandatoryTagText then walk down from it.
 */
#include "core/network/storage/common/rest/xml_response.h"

#include "core/common/error.h"
#include "core/common/message_catalogue.h"
#include "core/file/buf_ifile.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_errors.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/xml_response");

namespace Network::Storage {

std::u16string JoinText(const Common::XmlNode& element) {
  std::u16string text;
  for (const std::u16string& piece : element.text) text += piece;
  return text;
}

const Common::XmlNode& GetMandatoryTag(const Common::XmlNode& parent, std::string_view name) {
  if (const Common::XmlNode* child = Common::FindChild(&parent, name)) return *child;
  // A string_view need not end in a null, so the name is copied before c_str is taken.
  const std::string content(name);
  Common::ThrowError(Common::Error(RestError::kMandatoryTag.code,
                                   Common::GetMessageText(RestError::kMandatoryTag.message),
                                   content.c_str(), QEL_LOCATION));
}

std::u16string GetMandatoryTagText(const Common::XmlNode& parent, std::string_view name) {
  return JoinText(GetMandatoryTag(parent, name));
}

void ParseResponseBody(const ResponseReceiver& receiver, std::unique_ptr<Common::XmlNode>& root) {
  ParseResponseBody(receiver.GetData(), receiver.GetSize(), root);
}

void ParseResponseBody(const char* data, size_t size, std::unique_ptr<Common::XmlNode>& root) {
  buf_ifile<char> body(data, size);
  // The reader sets these on failure, and they go into the inner error.
  uint32_t line = 0;
  uint32_t column = 0;
  // Keys, prefixes and markers are names in which every blank counts.
  if (Common::ReadXmlDocument(root, body, line, column, /*preserveSpace=*/true)) return;
  Common::Error error = Common::MakeError(RestError::kResponseXml, QEL_LOCATION);
  error.AddInnerError(Common::MakeXmlParseError(QEL_LOCATION, line, column));
  Common::ThrowError(error);
}

}  // namespace Network::Storage
