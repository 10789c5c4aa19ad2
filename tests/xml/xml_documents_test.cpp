// Documents as object stores send them, and the same documents as xmllint
// re-renders them.
#include <gtest/gtest.h>

#include <string>

#include "core/xml/xml.h"
#include "support/files.h"
#include "xml/xml_test_support.h"

namespace Common {
namespace {

// Fixture files under tests/xml/documents; each test loops over all of them.
const char* const kDocuments[] = {"list_bucket_result.xml", "list_bucket_result_v2.xml",
                                  "error_no_such_key.xml", "error_signature.xml",
                                  "delete_result.xml"};

std::string DocumentPath(const std::string& name) {
  return std::string(QEL_TEST_SOURCE_DIR) + "/tests/xml/documents/" + name;
}

std::string ReadDocument(const std::string& name) { return Testing::ReadWhole(DocumentPath(name)); }

// Standard error is discarded, so a missing tool or a failed run shows up only as empty output.
std::string RunXmllint(const std::string& option, const std::string& path) {
  return Testing::CommandOutput("xmllint " + option + " '" + path + "' 2>/dev/null");
}

// A failed read is recorded with its line and column, but the root is still returned and may be
// null, so callers assert before using it.
std::unique_ptr<XmlNode> Read(const std::string& document) {
  MemoryStream stream(document);
  std::unique_ptr<XmlNode> root;
  uint32_t line, column;
  EXPECT_TRUE(ReadXmlDocument(root, stream, line, column)) << line << ":" << column;
  return root;
}

// Joins every text piece of the element; a null element gives empty text, which lets chained
// FindChild calls be passed in directly.
std::u16string Text(const XmlNode* element) {
  std::u16string text;
  if (element) {
    for (const auto& piece : element->text) text += piece;
  }
  return text;
}

TEST(XmlDocumentsTest, OneByteReadsGiveTheSameTreeAsWholeReads) {
  for (const char* name : kDocuments) {
    SCOPED_TRACE(name);
    std::string document = ReadDocument(name);
    ParseResult whole = Parse(document);
    ParseResult bytewise = Parse(document, 1);
    EXPECT_TRUE(whole.ok);
    EXPECT_TRUE(bytewise.ok);
    EXPECT_EQ(bytewise.tree, whole.tree);
    EXPECT_EQ(bytewise.line, whole.line);
    EXPECT_EQ(bytewise.column, whole.column);
  }
}

TEST(XmlDocumentsTest, ListingFieldsReadAsTheStoreMeantThem) {
  auto root = Read(ReadDocument("list_bucket_result.xml"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name, "ListBucketResult");
  EXPECT_EQ(root->attributes["xmlns"], u"http://s3.amazonaws.com/doc/2006-03-01/");
  EXPECT_EQ(Text(FindChild(root.get(), "Marker")), u"");
  XmlNode* contents = FindChild(root.get(), "Contents");
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(Text(FindChild(contents, "ETag")), u"\"fba9dede5f27731c9771645a39863328\"");
  EXPECT_EQ(Text(FindChild(FindChild(contents, "Owner"), "DisplayName")), u"mtd@amazon.com");
  // Relies on the fixture's layout, which puts the second listed object at child index 7.
  const XmlNode* second = root->children[7].get();
  EXPECT_EQ(Text(FindChild(second, "Key")), u"photos/2006/caf\u00e9 & cr\u00e8me/x y.txt");
  EXPECT_EQ(Text(FindChild(second, "ETag")), u"\"d41d8cd98f00b204e9800998ecf8427e-2\"");

  auto error = Read(ReadDocument("error_no_such_key.xml"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(Text(FindChild(error.get(), "Code")), u"NoSuchKey");
  EXPECT_EQ(Text(FindChild(error.get(), "Key")), u"mykey <1>.txt");

  // Inner line breaks of a text become single spaces.
  auto signature = Read(ReadDocument("error_signature.xml"));
  ASSERT_NE(signature, nullptr);
  EXPECT_EQ(Text(FindChild(signature.get(), "StringToSign")),
            u"AWS4-HMAC-SHA256 20130524T000000Z 20130524/us-east-1/s3/aws4_request "
            u"7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
}

// Indentation that xmllint adds or removes changes nothing but white-space
// pieces between elements: every text and attribute stays as it was.
TEST(XmlDocumentsTest, XmllintFormatAndNoblanksRenderingsGiveTheSameTree) {
  if (system("command -v xmllint > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  for (const char* name : kDocuments) {
    SCOPED_TRACE(name);
    std::string formatted = RunXmllint("--format", DocumentPath(name));
    std::string compact = RunXmllint("--noblanks", DocumentPath(name));
    // The two renderings must be non-empty and must differ, so the tree comparisons below are not
    // trivially equal.
    ASSERT_FALSE(formatted.empty());
    ASSERT_NE(formatted, compact);
    auto fromFormatted = Read(formatted);
    auto fromCompact = Read(compact);
    auto original = Read(ReadDocument(name));
    EXPECT_EQ(Render(fromFormatted.get(), true), Render(fromCompact.get(), true));
    // Comparing the original file against the compact rendering ties both xmllint outputs back to
    // the unprocessed document.
    EXPECT_EQ(Render(original.get(), true), Render(fromCompact.get(), true));
  }
}

}  // namespace
}  // namespace Common
