/*
 * Tests the string helpers for storage object paths. JoinObjectPath joins two parts,
 * SplitContainerPath splits off a leading container name, and UrlEncode and UrlDecode
 * percent-encode bytes in a strict or a lenient mode. No test shares state with another: each
 * expectation is an input paired with its expected output.
 */
#include "core/network/storage/common/rest/object_path.h"

#include <gtest/gtest.h>

#include <string>

namespace Network::Storage {
namespace {

// A '/' is added only when the left part does not end with one and the right part does not start
// with one. Slashes are never removed, so two existing slashes stay doubled, and empty parts still
// get the separator.
TEST(ObjectPathTest, JoinObjectPath) {
  EXPECT_EQ(JoinObjectPath("bucket", "key"), "bucket/key");
  EXPECT_EQ(JoinObjectPath("bucket/", "key"), "bucket/key");
  EXPECT_EQ(JoinObjectPath("bucket", "/key"), "bucket/key");
  EXPECT_EQ(JoinObjectPath("bucket/", "/key"), "bucket//key");
  EXPECT_EQ(JoinObjectPath("", "key"), "/key");
  EXPECT_EQ(JoinObjectPath("bucket", ""), "bucket/");
  EXPECT_EQ(JoinObjectPath("", ""), "/");
}

TEST(ObjectPathTest, SplitContainerPath) {
  struct Case {
    const char* path;
    const char* container;
    const char* rest;
  };
  const Case cases[] = {
      {"/bucket/dir/file", "bucket", "dir/file"},
      {"bucket/dir/", "bucket", "dir/"},
      {"bucket", "bucket", ""},
      {"/bucket", "bucket", ""},
      {"/", "", ""},
      {"//x", "", "x"},  // only one leading '/' is skipped
  };
  for (const Case& c : cases) {
    // Both outputs start as "old", so a case that expects an empty container or rest proves the
    // output was really assigned.
    std::string container = "old", rest = "old";
    SplitContainerPath(c.path, container, rest);
    EXPECT_EQ(container, c.container) << c.path;
    EXPECT_EQ(rest, c.rest) << c.path;
  }
  // An empty path is the only input here that leaves both outputs untouched; "/" clears them
  // instead.
  std::string container = "kept", rest = "kept";
  SplitContainerPath("", container, rest);
  EXPECT_EQ(container, "kept");
  EXPECT_EQ(rest, "kept");
}

TEST(ObjectPathTest, UrlEncodeKeepsExactlyItsSets) {
  const std::string unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  EXPECT_EQ(UrlEncode(unreserved, true), unreserved);
  EXPECT_EQ(UrlEncode(unreserved, false), unreserved);

  // The second argument true selects strict mode, where these eight characters are encoded; only
  // lenient mode keeps them.
  const std::string lenient = "$'(),/:=";
  EXPECT_EQ(UrlEncode(lenient, false), lenient);
  EXPECT_EQ(UrlEncode(lenient, true), "%24%27%28%29%2C%2F%3A%3D");

  // Every other printable ASCII character is encoded in both modes.
  const std::string others = " !\"#%&*+;<>?@[\\]^`{|}";
  const std::string encoded =
      "%20%21%22%23%25%26%2A%2B%3B%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D";
  EXPECT_EQ(UrlEncode(others, true), encoded);
  EXPECT_EQ(UrlEncode(others, false), encoded);
  // The length constructor keeps the embedded NUL, which a C-string literal would treat as its
  // end.
  EXPECT_EQ(UrlEncode(std::string("\0\t\n\x7F", 4), false), "%00%09%0A%7F");
  // Bytes above 0x7F are escaped one by one in upper-case hex, so a two-byte UTF-8 character
  // becomes two escapes.
  EXPECT_EQ(UrlEncode("\xC3\xA9\xFF", false), "%C3%A9%FF");

  // Together these name all 256 bytes: 66 kept always, 8 more when lenient.
  int keptStrict = 0, keptLenient = 0;
  // Every single byte is tried: 66 are kept in both modes (26 + 26 letters, 10 digits, 4 marks),
  // and 74 in lenient mode once the eight extra characters are added.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    keptStrict += UrlEncode(one, true) == one;
    keptLenient += UrlEncode(one, false) == one;
  }
  EXPECT_EQ(keptStrict, 66);
  EXPECT_EQ(keptLenient, 74);
}

TEST(ObjectPathTest, UrlEncodeExamples) {
  EXPECT_EQ(UrlEncode("a b/c~d", false), "a%20b/c~d");
  EXPECT_EQ(UrlEncode("a b/c~d", true), "a%20b%2Fc~d");
  EXPECT_EQ(UrlEncode("\xC3\xA9", true), "%C3%A9");
  EXPECT_EQ(UrlEncode("*+@", false), "%2A%2B%40");
  EXPECT_EQ(UrlEncode("", true), "");
}

TEST(ObjectPathTest, UrlDecodeUndoesUrlEncode) {
  // The first text ends in a literal '%', so the round trip also shows that an encoded percent
  // sign decodes back to itself.
  for (const char* text : {"bucket/a b/\xC3\xA9%", "*+@", ""}) {
    EXPECT_EQ(UrlDecode(UrlEncode(text, false)), text);
  }
  // Lower-case hex digits decode just as upper-case ones do.
  EXPECT_EQ(UrlDecode("%2f%2F"), "//");
  // A '%' without two hex digits after it is copied as it is, whether it is at the end, followed
  // by one digit, or followed by non-hex characters.
  EXPECT_EQ(UrlDecode("100%"), "100%");
  EXPECT_EQ(UrlDecode("%4"), "%4");
  EXPECT_EQ(UrlDecode("%zz"), "%zz");
}

}  // namespace
}  // namespace Network::Storage
