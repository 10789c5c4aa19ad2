/*
 * Builds and splits "container/key" object paths and converts text to and from percent-encoding,
 * working byte by byte on UTF-8.
 */
#include "core/network/storage/common/rest/object_path.h"

namespace Network::Storage {
namespace {

// The unreserved characters of RFC 3986, which UrlEncode never encodes in either mode.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsKeptWhenLenient(unsigned char c) {
  return c == '$' || c == '\'' || c == '(' || c == ')' || c == ',' || c == '/' || c == ':' ||
         c == '=';
}

}  // namespace

std::string JoinObjectPath(std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  if ((a.empty() || a.back() != '/') && (b.empty() || b.front() != '/')) joined.push_back('/');
  joined.append(b);
  return joined;
}

void SplitContainerPath(std::string_view path, std::string& container, std::string& rest) {
  if (path.empty()) return;
  // Only one slash is dropped: "//x" gives an empty container and "x" as the rest.
  if (path.front() == '/') path.remove_prefix(1);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    container.assign(path);
    rest.clear();
  } else {
    container.assign(path.substr(0, slash));
    rest.assign(path.substr(slash + 1));
  }
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The i + 2 < size test keeps a trailing "%" or "%4" as literal text. A bad digit, as in
    // "%4G", keeps the '%' and goes on at the '4'.
    const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low < 0) {
      decoded.push_back(text[i]);
      continue;
    }
    decoded.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits just consumed, so "a%2Fb" becomes "a/b".
    i += 2;
  }
  return decoded;
}

std::string UrlEncode(std::string_view text, bool strict) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char byte : text) {
    // The cast to unsigned keeps a byte of 0x80 or above inside the digit table: the UTF-8 byte
    // 0xC3 gives "%C3", from c >> 4 and c & 0xF.
    const auto c = static_cast<unsigned char>(byte);
    if (IsUnreserved(c) || (!strict && IsKeptWhenLenient(c))) {
      encoded.push_back(byte);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHexDigits[c >> 4]);
      encoded.push_back(kHexDigits[c & 0xF]);
    }
  }
  return encoded;
}

}  // namespace Network::Storage
