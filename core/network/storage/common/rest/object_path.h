// Object paths: "container/key" texts in UTF-8, and their URL encoding.
#pragma once

#include <string>
#include <string_view>

namespace Network::Storage {

// a + '/' + b, without adding a '/' when a ends with one or b starts with
// one (both are kept when both are there): ("bucket", "key") is
// "bucket/key", ("", "key") is "/key", ("", "") is "/".
std::string JoinObjectPath(std::string_view a, std::string_view b);

// "/bucket/dir/file" gives "bucket" and "dir/file"; "bucket" gives "bucket"
// and ""; "/" gives two empty texts. One leading '/' is skipped. An empty
// path leaves both outputs alone.
void SplitContainerPath(std::string_view path, std::string& container, std::string& rest);

// Percent-encodes every byte outside A-Z, a-z, 0-9 and "-._~" as '%' and two
// upper-case hexadecimal digits. Unless `strict`, "$'(),/:=" are kept too:
// the request path and query values are encoded that way.
std::string UrlEncode(std::string_view text, bool strict);

// The inverse of UrlEncode: each '%' and two hexadecimal digits (either
// case) becomes its byte; a '%' without two digits after it stands for
// itself.
std::string UrlDecode(std::string_view text);

}  // namespace Network::Storage
