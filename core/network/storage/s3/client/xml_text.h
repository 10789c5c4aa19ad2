// Text that goes into the XML bodies this dialect sends (object keys of a
// multi-object delete, the region of a bucket creation): written as
// character data, so that no value can change the document around it.
#pragma once

#include <string>
#include <string_view>

namespace Network::Storage::S3 {

// Appends `text` with "&", "<" and ">" written as their predefined entities.
inline void AppendXmlCharacterData(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

}  // namespace Network::Storage::S3
