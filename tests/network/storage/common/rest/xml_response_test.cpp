/*
 * Parses S3-style XML bodies, from stored files or inline strings, into XmlNode trees and checks
 * the lookup helpers on the result. A body reaches ParseResponseBody either through a
 * ResponseToSelfBufferReceiver filled by Write, as the HTTP client would fill it, or as a pointer
 * and length; both forms fill a unique_ptr root. GetMandatoryTag and GetMandatoryTagText match
 * child names exactly and throw a Common::Error naming the missing tag. A body the XML reader
 * cannot read gives an outer error whose inner error carries the reader's line and column.
 */
#include "core/network/storage/common/rest/xml_response.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/rest_time.h"
#include "support/files.h"

namespace Network::Storage {
namespace {

using Common::XmlNode;

// Bodies as a local S3 server sent them.
std::string ReadResponse(const std::string& name) {
  // The path starts from QEL_TEST_SOURCE_DIR, not the working directory.
  return ::Testing::ReadWhole(std::string(QEL_TEST_SOURCE_DIR) +
                              "/tests/network/storage/common/rest/responses/" + name);
}

// A receiver that got the body the way the HTTP client delivers it.
void Receive(ResponseToSelfBufferReceiver& receiver, const std::string& body) {
  // The status is set before any body bytes are written.
  receiver.SetStatus(200);
  size_t done = 0;
  // The whole body goes in one Write. Because this helper returns void, the ASSERT below ends only
  // this helper on failure, not the calling test.
  receiver.Write(body.data(), body.size(), done);
  ASSERT_EQ(done, body.size());
}

// Returns the thrown Common::Error, or kNoError when the call returns normally, so tests can
// compare codes without writing their own try blocks.
Common::Error CaughtError(const std::function<void()>& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::kNoError;
}

TEST(XmlResponseTest, ListBucketResult) {
  const std::string body = ReadResponse("list_bucket_result.xml");
  ASSERT_FALSE(body.empty());
  ResponseToSelfBufferReceiver receiver;
  Receive(receiver, body);
  // The root starts as a stale node to show that parsing replaces it.
  std::unique_ptr<XmlNode> root(new XmlNode{"stale"});
  ParseResponseBody(receiver, root);

  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "ListBucketResult");
  EXPECT_EQ(GetMandatoryTagText(*root, "Name"), u"listing");
  // An element that is present but empty gives empty text instead of throwing.
  EXPECT_EQ(GetMandatoryTagText(*root, "Marker"), u"");  // an empty element is there
  EXPECT_EQ(ParseUInt64(GetMandatoryTagText(*root, "MaxKeys")), 1000u);

  std::vector<std::u16string> keys;
  // GetMandatoryTag returns one node, so repeated Contents elements are walked by hand.
  for (const auto& child : root->children) {
    if (child->name != "Contents") continue;
    keys.push_back(GetMandatoryTagText(*child, "Key"));
    EXPECT_EQ(ParseUInt64(GetMandatoryTagText(*child, "Size")), 5u);
    EXPECT_EQ(GetMandatoryTagText(*child, "ETag"), u"\"5d41402abc4b2a76b9719d911017c592\"");
    // ParseIsoTime answers milliseconds since the epoch and 0 on failure; the bound shows that a
    // real time was read.
    EXPECT_GT(ParseIsoTime(GetMandatoryTagText(*child, "LastModified")), 1700000000000u);
    EXPECT_EQ(GetMandatoryTagText(GetMandatoryTag(*child, "Owner"), "ID"), u"test:tester");
  }
  // Keys keep the order of the body.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"dir/", u"dir/a.txt"}));
  EXPECT_EQ(GetMandatoryTagText(GetMandatoryTag(*root, "CommonPrefixes"), "Prefix"), u"dir/sub/");
}

TEST(XmlResponseTest, ErrorDocument) {
  std::unique_ptr<XmlNode> root;
  const std::string body = ReadResponse("error_bucket_not_empty.xml");
  // The pointer-and-length form, with no receiver.
  ParseResponseBody(body.data(), body.size(), root);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "Error");
  EXPECT_EQ(GetMandatoryTagText(*root, "Code"), u"BucketNotEmpty");
  EXPECT_EQ(GetMandatoryTagText(*root, "Message"), u"The bucket you tried to delete is not empty");
}

TEST(XmlResponseTest, JoinTextSkipsChildElements) {
  const std::string body = "<a> x <b>inner</b> y </a>";
  std::unique_ptr<XmlNode> root;
  ParseResponseBody(body.data(), body.size(), root);
  // Only the node's own text runs are joined, and the child's "inner" is skipped: " x " plus " y "
  // gives " x  y ", with both blanks kept.
  EXPECT_EQ(JoinText(*root), u" x  y ");
}

// Object keys are names: a blank more or less is another object.
TEST(XmlResponseTest, KeysKeepEveryBlank) {
  // Leading, trailing and doubled blanks, a tab and a line break inside text that must come back
  // unchanged.
  const std::string body =
      "<ListBucketResult><Contents><Key> two  blanks\ttab \n</Key></Contents>"
      "<CommonPrefixes><Prefix>dir  x/</Prefix></CommonPrefixes>"
      "<NextMarker>next  </NextMarker></ListBucketResult>";
  std::unique_ptr<XmlNode> root;
  ParseResponseBody(body.data(), body.size(), root);
  EXPECT_EQ(GetMandatoryTagText(GetMandatoryTag(*root, "Contents"), "Key"), u" two  blanks\ttab \n");
  EXPECT_EQ(GetMandatoryTagText(GetMandatoryTag(*root, "CommonPrefixes"), "Prefix"), u"dir  x/");
  EXPECT_EQ(GetMandatoryTagText(*root, "NextMarker"), u"next  ");
}

TEST(XmlResponseTest, MissingTagNamesTheTag) {
  const std::string body = ReadResponse("error_bucket_not_empty.xml");
  std::unique_ptr<XmlNode> root;
  ParseResponseBody(body.data(), body.size(), root);

  // The unary plus turns each captureless lambda into a plain function pointer, so the list has
  // one element type. The third call shows that "code" does not match "Code", so names are
  // case-sensitive.
  for (auto call : {+[](const XmlNode& r) { GetMandatoryTag(r, "Contents"); },
                    +[](const XmlNode& r) { GetMandatoryTagText(r, "Contents"); },
                    +[](const XmlNode& r) { GetMandatoryTag(r, "code"); }}) {
    const Common::Error error = CaughtError([&] { call(*root); });
    EXPECT_EQ(error.Code(), 0x2820002u);
    // The missing name is passed as the "content" parameter, next to the module.
    EXPECT_STREQ(error.GetParameterNames(), "content,$module");
    EXPECT_STREQ(error.Location().function, "GetMandatoryTag");
  }
  const Common::Error error = CaughtError([&] { GetMandatoryTag(*root, "Contents"); });
  EXPECT_STREQ(error.GetAnsiParameter("content"), "Contents");
}

// Every unreadable body gives the outer error, located in ParseResponseBody, wrapping the reader's
// error with its position.
TEST(XmlResponseTest, UnreadableBodyWrapsTheReadersPosition) {
  struct Case {
    std::string body;
    uint64_t line, column;
  };
  const std::string list = ReadResponse("list_bucket_result.xml");
  const Case cases[] = {
      {"", 1, 1},
      {"<Error><Code>x</Code>", 1, 22},  // cut off: the input ends inside the element
      {"<?xml version='1.0'?>\n<Error>&nbsp;</Error>", 2, 8},
      {list.substr(0, list.size() / 2), 0, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<XmlNode> root;
    const Common::Error error = CaughtError([&] { ParseResponseBody(c.body.data(), c.body.size(), root); });
    EXPECT_EQ(error.Code(), 0x2820001u) << c.body;
    EXPECT_STREQ(error.Location().function, "ParseResponseBody");
    const Common::Error inner = error.InnerError();
    EXPECT_EQ(inner.Code(), 0x3b0001u);
    EXPECT_STREQ(inner.GetParameterNames(), "line,column,$module");
    if (c.line != 0) {
      EXPECT_EQ(inner.GetNumberParameter("line"), c.line) << c.body;
      EXPECT_EQ(inner.GetNumberParameter("column"), c.column) << c.body;
    }
  }
}

}  // namespace
}  // namespace Network::Storage
