// Stand-in until the REST utilities land; removed then.
#pragma once

#include <string>

namespace Network::Storage {

inline std::string UrlEncode(const std::string& text, bool strict) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Unreserved characters stay as they are in both modes.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    // Lenient mode also keeps these eight characters, so "a/b" stays "a/b" but becomes "a%2Fb" in
    // strict mode.
    if (!strict && !keep) {
      for (char lenient : std::string("$'(),/:=")) keep = keep || c == static_cast<unsigned char>(lenient);
    }
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // Every other byte becomes '%' and two uppercase hex digits: a space gives "%20".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace Network::Storage
