/*
 * Tests reading the compact binary XML form ("BXML" magic, versions 1 and 2). Small documents
 * built byte by byte with Bytes and VarInt go through ReadXmlDocument, ReadBinaryXml or the Parse
 * helper, and the tests check their rendered trees, stream error codes and reported positions.
 * Both sample documents must give the same tree as a short text document, whether read whole or
 * one byte at a time. Further cases cover truncation at every length, rejected headers, layout
 * rules, and limits on depth, varint length, announced sizes, over-long UTF-8 and name reuse.
 */
#include "core/xml/compact_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/compact_xml_reader.h"
#include "support/peak_memory.h"
#include "xml/xml_test_support.h"

namespace Common {
namespace {

// Each int is cast to char, so values 0 to 255 give exactly one byte each; this is how raw header
// and payload bytes are written.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Little-endian base 128: seven bits per byte, with the high bit set on every byte except the
// last. For example, 300 gives 0xAC and then 0x02.
std::string VarInt(uint32_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(value | 0x80));
  out.push_back(static_cast<char>(value));
  return out;
}

const std::string kVersion2 = Bytes({0x42, 0x58, 0x4D, 0x4C, 0x02, 0x00, 0x01, 0x01, 0x61, 0x02, 0x01, 0x62,
                                     0x02, 0x78, 0x00, 0x04, 0x68, 0x69, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
const std::string kVersion1 = Bytes({0x42, 0x58, 0x4D, 0x4C, 0x01, 0x00, 0x01, 0x01, 0x61, 0x01, 0x02, 0x01,
                                     0x62, 0x01, 0x78, 0x02, 0x02, 0x68, 0x69, 0x01, 0x00, 0x01, 0x00, 0x00});
// In the rendered tree, an element's text pieces come between its children, so an element with n
// children shows n+1 texts; "a[""]" is an element with one empty text.
const std::string kTree = R"(a(b=x)["hi",a[""],""])";

const std::string kV2Header = Bytes({'B', 'X', 'M', 'L', 2, 0});
const std::string kV1Header = Bytes({'B', 'X', 'M', 'L', 1, 0});

// Records events as text, one per line.
class RecordingSink : public xml_reader_interface {
 public:
  void StartDocument() override { events += "start-document\n"; }
  void EndDocument() override { events += "end-document\n"; }
  void StartElement(const std::string& name) override { events += "<" + name + "\n"; }
  void EndElement() override { events += ">\n"; }
  void Attribute(const std::string& name, const std::u16string& value) override {
    events += "@" + name + "=" + ToUtf8(value) + "\n";
  }
  void Text(const std::u16string& text) override { events += "text " + ToUtf8(text) + "\n"; }
  void Data(const std::string& bytes) override { events += "data " + bytes + "\n"; }
  // One line per event in call order, so a whole sequence can be compared with a single string.
  std::string events;
};

TEST(CompactXmlTest, BothVersionsGiveTheTreeOfTheTextDocument) {
  ASSERT_EQ(Parse("<a b='x'>hi<a/></a>").tree, kTree);
  for (const std::string& document : {kVersion2, kVersion1}) {
    // SIZE_MAX reads the document whole and 1 reads it one byte at a time; both must give the same
    // result.
    for (size_t piece : {SIZE_MAX, size_t{1}}) {
      ParseResult result = Parse(document, piece);
      EXPECT_TRUE(result.ok);
      EXPECT_EQ(result.tree, kTree);
      // A binary document still reports position 1:1 on success.
      EXPECT_EQ(result.line, 1u);
      EXPECT_EQ(result.column, 1u);
    }
  }
}

TEST(CompactXmlTest, EveryProperPrefixFailsWithEndOfFilePending) {
  for (const std::string& document : {kVersion2, kVersion1}) {
    for (size_t length = 0; length < document.size(); ++length) {
      SCOPED_TRACE(length);
      MemoryStream stream(document.substr(0, length));
      std::unique_ptr<XmlNode> root;
      uint32_t line, column;
      EXPECT_FALSE(ReadXmlDocument(root, stream, line, column));
      // Below four bytes the magic itself is incomplete, so only the failure is checked; from four
      // bytes on, the position stays 1:1 and the stream holds the end-of-file-pending code.
      if (length >= 4) {
        EXPECT_EQ(line, 1u);
        EXPECT_EQ(column, 1u);
        EXPECT_EQ(stream.GetError().Code(), 0x40002u);
      }
    }
  }
}

TEST(CompactXmlTest, EventsOfOneElementComeInStreamOrder) {
  RecordingSink sink;
  // The four magic bytes are dropped because ReadBinaryXml is given the stream starting at the
  // version bytes.
  MemoryStream stream(kVersion2.substr(4));
  EXPECT_TRUE(ReadBinaryXml(sink, stream));
  EXPECT_EQ(sink.events,
            "start-document\n<a\n@b=x\ntext hi\n<a\ntext \n>\ntext \n>\nend-document\n");
}

TEST(CompactXmlTest, ReaderStopsAtTheFirstShortReadWithNoFurtherEvents) {
  RecordingSink sink;
  // Version 1: element "a", two attributes announced, the first one cut off.
  MemoryStream stream(Bytes({1, 0, 0x01, 0x01, 0x61, 0x02, 0x05, 0x01}));
  EXPECT_FALSE(ReadBinaryXml(sink, stream));
  // end-document is still sent after a failure, but neither the partial attribute nor the
  // element's end is reported.
  EXPECT_EQ(sink.events, "start-document\n<a\nend-document\n");
  EXPECT_EQ(stream.GetError().Code(), 0x40002u);
}

TEST(CompactXmlTest, RejectedHeadersAndRoots) {
  struct {
    std::string document;
    bool endOfFilePending;
  } cases[] = {
      {Bytes({'B', 'X', 'M', 'L', 3, 0, 1, 1, 'a', 0, 0, 0}), false},  // unknown version
      {Bytes({'B', 'X', 'M', 'L'}), true},
      {Bytes({'B', 'X', 'M', 'L', 2}), true},
      {kV2Header + Bytes({0}), false},                  // no root element
      {kV1Header + Bytes({1, 1, 'a', 0, 0}), false},    // text count 0
      {kV1Header + Bytes({1, 1, 'a', 0, 2, 0}), true},  // child announced, never sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document.size());
    MemoryStream stream(c.document);
    std::unique_ptr<XmlNode> root;
    uint32_t line, column;
    EXPECT_FALSE(ReadXmlDocument(root, stream, line, column));
    // A structural rejection leaves the stream error at 0, while input that runs out leaves
    // 0x40002, so the two kinds of failure can be told apart.
    EXPECT_EQ(stream.GetError().Code(), c.endOfFilePending ? 0x40002u : 0u);
  }
}

TEST(CompactXmlTest, LayoutDetails) {
  struct {
    const char* what;
    std::string document;
    std::string tree;
  } cases[] = {
      {"raw data leaves its piece empty",
       kV2Header + Bytes({1, 1, 'a', 0, 0x05, 'r', 'w', 0}), R"(a[""])"},
      {"an attribute value with bit 0 set is still text",
       kV2Header + Bytes({1, 1, 'a', 2, 1, 'b', 0x05, 'x', 'y', 0, 0, 0}), R"(a(b=xy)[""])"},
      {"ids need not increase; later uses are references",
       kV2Header + Bytes({9, 1, 'r', 0, 0, 4, 1, 'c', 0, 0, 0, 0, 4, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}),
       R"(r["",c[""],"",c[""],"",r[""],""])"},
      {"a repeated attribute keeps its first value",
       kV1Header + Bytes({1, 1, 'a', 2, 2, 1, 'b', 1, '1', 2, 1, '2', 1, 0}), R"(a(b=1)[""])"},
      {"version 1 uses id 0 as an ordinary id",
       kV1Header + Bytes({0, 1, 'z', 0, 2, 0, 0, 0, 1, 0, 0}), R"(z["",z[""],""])"},
      {"malformed UTF-8 becomes U+FFFD",
       kV1Header + Bytes({1, 1, 'a', 0, 1, 3, 'x', 0xFF, 'y'}), "a[\"x\xEF\xBF\xBDy\"]"},
      {"a five-byte varint is well-formed",
       kV2Header + Bytes({0x81, 0x80, 0x80, 0x80, 0x00, 1, 'a', 0, 0, 0}), R"(a[""])"},
      {"bytes after the root are not read",
       kV2Header + Bytes({1, 1, 'a', 0, 0, 0}) + "trailing garbage", R"(a[""])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParseResult result = Parse(c.document);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.tree, c.tree);
  }
}

TEST(CompactXmlTest, VersionOneReadsTwoHundredFiftyFiveAttributes) {
  // The attribute count is the single raw byte 255, not a VarInt, so success shows that version 1
  // reads this count as a plain byte.
  std::string document = kV1Header + Bytes({1, 1, 'a', 255});
  for (int i = 0; i < 255; ++i) {
    std::string name = "n" + std::to_string(i);
    // Name ids start at 2 so they stay clear of the element's id 1; the last one, 256, takes two
    // varint bytes (0x80 0x02).
    document += VarInt(i + 2) + VarInt(name.size()) + name + Bytes({1, 'v'});
  }
  document += Bytes({1, 0});
  MemoryStream stream(document);
  std::unique_ptr<XmlNode> root;
  uint32_t line, column;
  ASSERT_TRUE(ReadXmlDocument(root, stream, line, column));
  EXPECT_EQ(root->attributes.size(), 255u);
  EXPECT_EQ(root->attributes["n254"], u"v");
}

TEST(CompactXmlTest, OneDocumentIsReadAndTheRestStaysInTheStream) {
  MemoryStream stream(kVersion2 + kVersion2);
  std::unique_ptr<XmlNode> root;
  uint32_t line, column;
  ASSERT_TRUE(ReadXmlDocument(root, stream, line, column));
  EXPECT_EQ(Render(root.get()), kTree);
  // Only the first copy is consumed: exactly one copy's bytes remain for a following read.
  EXPECT_EQ(stream.Remaining(), kVersion2.size());
}

// One root named "e" plus depth-1 nested children that refer to it by id, then one closing pair
// per level; depth 3 gives two child openings and three closings.
std::string NestedV2(int depth) {
  std::string document = kV2Header + Bytes({1, 1, 'e', 0, 0});
  for (int i = 1; i < depth; ++i) document += Bytes({1, 0, 0});
  for (int i = 0; i < depth; ++i) document += Bytes({0, 0});
  return document;
}

// Malformed input from the network fails cleanly: no unbounded allocation,
// recursion or varint.
TEST(CompactXmlTest, HostileInputFailsWithoutUnboundedWork) {
  // Exactly kMaxXmlDepth levels is accepted and one more is rejected; 100000 must also fail rather
  // than recurse that deep.
  EXPECT_TRUE(Parse(NestedV2(kMaxXmlDepth)).ok);
  EXPECT_FALSE(Parse(NestedV2(kMaxXmlDepth + 1)).ok);
  EXPECT_FALSE(Parse(NestedV2(100000)).ok);

  // A six-byte varint.
  EXPECT_FALSE(Parse(kV2Header + Bytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 1, 'a', 0, 0, 0})).ok);
  // Lengths of about 2 and 4 GiB with a few bytes behind them.
  for (const std::string& document :
       {kV2Header + Bytes({1, 1, 'a', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 'x', 'y'}),
        kV1Header + Bytes({1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}),
        kV1Header + Bytes({1, 1, 'a', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0})}) {
    MemoryStream stream(document);
    std::unique_ptr<XmlNode> root;
    uint32_t line, column;
    // The end-of-file-pending code shows that each huge announced size is met by running out of
    // input rather than by allocating first.
    EXPECT_FALSE(ReadXmlDocument(root, stream, line, column));
    EXPECT_EQ(stream.GetError().Code(), 0x40002u);
  }
}

// Over-long UTF-8 would decode into the character it spells ("C0 AF" into
// '/'); other bad sequences still become U+FFFD.
TEST(CompactXmlTest, OverlongUtf8FailsTheDocument) {
  for (const std::string& document :
       {kV1Header + Bytes({1, 1, 'a', 0, 1, 2, 0xC0, 0xAF}),
        kV2Header + Bytes({1, 1, 'a', 0, 0x04, 0xC0, 0xAF, 0}),
        kV2Header + Bytes({1, 1, 'a', 2, 1, 'b', 0x06, 0xE0, 0x80, 0xAF, 0, 0, 0}),
        kV2Header + Bytes({1, 1, 'a', 0, 0x08, 0xF0, 0x80, 0x80, 0xAF, 0})}) {
    EXPECT_FALSE(Parse(document).ok);
  }
  // A lone 0xC0 followed by 'x' is not over-long, so it still becomes U+FFFD and the document
  // parses.
  EXPECT_EQ(Parse(kV1Header + Bytes({1, 1, 'a', 0, 1, 2, 0xC0, 'x'})).tree, "a[\"\xEF\xBF\xBDx\"]");
}

// A version 2 root whose long name is used again by `uses` empty children.
std::string RepeatedName(size_t nameLength, int uses) {
  std::string document = kV2Header + Bytes({1}) + VarInt(nameLength) + std::string(nameLength, 'n');
  document += Bytes({0, 0});
  for (int i = 0; i < uses; ++i) document += Bytes({1, 0, 0, 0, 0});
  return document + Bytes({0});
}

TEST(CompactXmlTest, ReusedNamesCannotExpandWithoutBound) {
  // 200 reuses of a 65536-byte name, about 13 MB if expanded, stay within the limits.
  EXPECT_TRUE(Parse(RepeatedName(65536, 200)).ok);
  // 115 KB that would otherwise become 655 MB of names.
  const uint64_t before = Testing::PeakResidentBytes();
  EXPECT_FALSE(Parse(RepeatedName(65536, 10000)).ok);
  // Peak resident growth must stay under 256 MiB (268435456 bytes), far below the 655 MB that
  // expanding 10000 copies would take.
  EXPECT_LT(Testing::PeakResidentBytes() - before, uint64_t{256} << 20);
  // Each occurrence is half of kMaxNameBytes, so only the three occurrences together, 1.5 times
  // the limit, can cause this rejection.
  EXPECT_FALSE(Parse(RepeatedName(xml_reader_core::kMaxNameBytes / 2, 2)).ok);
}

}  // namespace
}  // namespace Common
