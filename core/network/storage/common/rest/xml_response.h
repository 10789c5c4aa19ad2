// Reading the XML bodies of the object store's responses.
//
//   std::unique_ptr<Common::XmlNode> root;
//   ParseResponseBody(receiver, root);
//   const Common::XmlNode& contents = GetMandatoryTag(*root, "Contents");
//   std::u16string key = GetMandatoryTagText(contents, "Key");
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/xml/xml.h"

namespace Network::Storage {

class ResponseReceiver;

// The element's text pieces joined, without its child elements.
std::u16string JoinText(const Common::XmlNode& element);

// The first child of that name. Throws Common::Error 0x2820002 with the
// "content" parameter naming the tag when there is none.
const Common::XmlNode& GetMandatoryTag(const Common::XmlNode& parent, std::string_view name);
// JoinText of GetMandatoryTag.
std::u16string GetMandatoryTagText(const Common::XmlNode& parent, std::string_view name);

// Reads the body the receiver holds into `root`, replacing what it held.
// Throws Common::Error 0x2820001 whose inner error is the reader's 0x3b0001
// with the "line" and "column" where reading failed.
void ParseResponseBody(const ResponseReceiver& receiver, std::unique_ptr<Common::XmlNode>& root);
// The same for body bytes at hand.
void ParseResponseBody(const char* data, size_t size, std::unique_ptr<Common::XmlNode>& root);

}  // namespace Network::Storage
