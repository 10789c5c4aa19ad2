#include "core/common/ascii_case.h"

#include <gtest/gtest.h>

#include "core/network/curl_client/http_request.h"

namespace {

using Common::EqualsIgnoringAsciiCase;
using Common::LessIgnoringAsciiCase;

// Header maps are ordered by this comparison, so equality and order must
// agree: two names are the same key exactly when neither is less.
TEST(AsciiCase, EqualityAndOrderFoldOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool less;  // a before b
  } cases[] = {
      {"Content-Type", "content-type", true, false},
      {"X-AMZ-Date", "x-amz-date", true, false},
      {"", "", true, false},
      {"ab", "ABC", false, true},         // a prefix comes first
      {"_", "A", false, true},            // '_' sits between 'Z' and 'a': compared as 'a'
      {"\xC9", "\xE9", false, true},      // Latin-1 letters do not fold
      {"z", "\xC3\xA9", false, true},     // bytes above 0x7F order after ASCII
      {"Content-MD5", "content-md4", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(LessIgnoringAsciiCase(c.a, c.b), c.less);
    EXPECT_EQ(Network::Http::CaseInsensitiveLess()(c.a, c.b), c.less);
    if (c.equal) {
      EXPECT_FALSE(LessIgnoringAsciiCase(c.b, c.a));
    }
  }
}

}  // namespace
