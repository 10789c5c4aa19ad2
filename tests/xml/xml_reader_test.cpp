/*
 * Tests the XML reader against a table of documents, each with whether it is accepted, the line
 * and column where reading stopped or failed, and the rendered tree. The table test parses every
 * document whole, then again through streams that deliver 1, 2, 3 or 5 bytes per read, and demands
 * identical results. A second test runs the same table through expat's xmlwf when it is installed.
 * Further tests check the reader's read sizes, what it does with the tree it is handed, stream
 * failures, the nesting bound, FindChild and FreeXmlNode, and the parameters of a parse error.
 */
#include "core/xml/xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/common/error_parameters.h"
#include "support/files.h"
#include "xml/xml_test_support.h"

QEL_ERROR_SOURCE_UNIT("tests/xml/xml_reader_test");

namespace Common {
namespace {

using namespace std::string_literals;

// Whether a standard XML 1.0 parser agrees on accepting the document; the
// reader is deliberately lenient or strict in the kDiffers cases.
enum class Standard { kAgrees, kDiffers };

// One row of the table. Line and column are 1-based and count bytes. When the document is ok they
// point just past the last byte read; on failure they point at the start of what failed. For
// example, the 16-byte "<a>  x   y  </a>" ends at column 17, and "<a b='1' b='2'/>" fails at
// column 10, the second b.
struct Case {
  std::string document;
  bool ok;
  uint32_t line;
  // A tab moves to the next column of the form 8k+1, so "\tx" fails at column 9. CR LF counts as
  // one line break, and a lone CR counts as one column. The three bytes of a leading byte-order
  // mark count as columns too, so a "<a>" after the mark starts at column 4.
  uint32_t column;
  // Compared only when ok, and written in the notation of Render.
  std::string tree;  // when ok
  Standard standard = Standard::kAgrees;
};

const std::vector<Case>& Cases() {
  // Rows are {document, ok, line, column, tree, standard}, with standard defaulting to kAgrees.
  // The function-local static builds the table once, and both table tests share it.
  static const std::vector<Case> cases = {
      // Nothing to read.
      {"", false, 1, 1, ""},
      {"\xEF\xBB\xBF", false, 1, 4, ""},
      {"  \n ", false, 2, 2, ""},
      {"<!-- c -->", false, 1, 11, ""},
      {"<a>", false, 1, 4, ""},
      // White space.
      {"<a>  x   y  </a>", true, 1, 17, R"(a["x y"])"},
      {"<a> x <b/> y </a>", true, 1, 18, R"(a["x ",b[""]," y"])"},
      {"<a>\n  <b>x</b>\n  <c/>\n</a>", true, 4, 5, R"(a["",b["x"]," ",c[""],""])"},
      {"<a>x\ry</a>", true, 1, 11, R"(a["x y"])"},
      {"<a>x <!-- c --> y<?p?>z</a>", true, 1, 28, R"(a["x yz"])"},
      {"<a xml:space='preserve'> x\r\n</a>", true, 2, 5, "a(xml:space=preserve)[\" x\r\n\"]"},
      {"<a xml:space='default'> x </a>", true, 1, 31, R"(a(xml:space=default)["x"])"},
      {"<a xml:space='preserve' b=' x  y '> </a>", true, 1, 41, R"(a(b=x y,xml:space=preserve)[" "])"},
      {"<a><b xml:space='preserve'> x </b> y </a>", true, 1, 42,
       R"(a["",b(xml:space=preserve)[" x "]," y"])"},
      {"<a xml:space='preserve'/>\n", true, 2, 1, R"(a(xml:space=preserve)[""])"},
      {"<a b=' \t x \n y '/>", true, 2, 7, R"(a(b=x y)[""])"},
      // References.
      {"<a>&#x41;&lt;&#65;</a>", true, 1, 23, R"(a["A<A"])"},
      {"<a b='&amp;&quot;&apos;&gt;'>x &amp; y</a>", true, 1, 43, R"(a(b=&"'>)["x & y"])"},
      {"<a>&#x1F600;&#x0000000041;</a>", true, 1, 31, "a[\"\xF0\x9F\x98\x80" "A\"]"},
      {"<a>&#X41;</a>", false, 1, 4, ""},
      {"<a>&#;</a>", false, 1, 4, ""},
      {"<a>&#x;</a>", false, 1, 4, ""},
      {"<a>&nbsp;</a>", false, 1, 4, ""},
      {"<a>&#1114112;</a>", false, 1, 4, ""},
      {"<a>&#99999999999999999999999999999999;</a>", false, 1, 4, ""},
      {"<a>&#xFFFFFFFFFFFFFFFF41;</a>", false, 1, 4, ""},
      {"<a>&amp</a>", false, 1, 4, ""},
      // References to characters a document may not hold.
      {"<a>x&#9;&#10;&#13;y</a>", true, 1, 24, "a[\"x\t\n\ry\"]"},
      {"<a>&#0;</a>", false, 1, 4, ""},
      {"<a>&#x1;</a>", false, 1, 4, ""},
      {"<a>&#31;</a>", false, 1, 4, ""},
      {"<a b='&#x0;'/>", false, 1, 7, ""},
      {"<a>&#xD800;</a>", false, 1, 4, ""},
      {"<a>&#xDFFF;</a>", false, 1, 4, ""},
      {"<a>&#xFFFE;</a>", false, 1, 4, ""},
      // Attributes and tags.
      {"<a b='1' b='2'/>", false, 1, 10, ""},
      {"<a b='1'c=\"2\"/>", true, 1, 16, R"(a(b=1,c=2)[""])", Standard::kDiffers},
      {"<a b = 'x\"y'/>", true, 1, 15, R"(a(b=x"y)[""])"},
      {"<a b></a>", false, 1, 5, ""},
      {"<a b=c/>", false, 1, 5, ""},
      {"<a 1='x'/>", false, 1, 4, ""},
      {"<a / >", false, 1, 4, ""},
      {"<a b='<'/>", false, 1, 7, ""},
      {"<a></A>", false, 1, 4, ""},
      {"<a></a >", true, 1, 9, R"(a[""])"},
      {"<a></a x>", false, 1, 8, ""},
      {"< a/>", false, 1, 1, ""},
      {"<!a/>", false, 1, 1, ""},
      {"</a>", false, 1, 1, ""},
      {"<a></ a>", false, 1, 4, ""},
      {"<ns:a-b.c_d xmlns:ns='u'/>", true, 1, 27, R"(ns:a-b.c_d(xmlns:ns=u)[""])"},
      // Text that is ordinary here.
      {"<a>]]></a>", true, 1, 11, R"(a["]]>"])", Standard::kDiffers},
      {"<a>a>b</a>", true, 1, 11, R"(a["a>b"])"},
      // CDATA.
      {"<a><![CDATA[x]y]]></a>", true, 1, 23, R"(a["x]y"])"},
      {"<a><![CDATA[ <b>\r\n\t]]]></a>", true, 2, 17, "a[\" <b>\n\t]\"]"},
      {"<a>x <![CDATA[y]]> z</a>", true, 1, 25, R"(a["x y z"])"},
      {"<a><![CDATA[x\x01]]></a>", false, 1, 14, ""},
      {"<a><![CDATA[x", false, 1, 14, ""},
      // Bytes and UTF-8.
      {"<a>\xC3\xA9\xE2\x82\xAC</a>", true, 1, 13, "a[\"\xC3\xA9\xE2\x82\xAC\"]"},
      {"<a>\xC0\x80</a>", false, 1, 4, ""},
      {"<a>x\xED\xA0\x80</a>", false, 1, 5, ""},
      {"<a>xy\xEF\xBF\xBF</a>", false, 1, 6, ""},
      {"<a>\x80</a>", false, 1, 4, ""},
      {"<a>\xC3</a>", false, 1, 4, ""},
      {"<a>\xF4\x90\x80\x80</a>", false, 1, 4, ""},
      {"<a>\xF8\x88\x80\x80\x80</a>", false, 1, 4, ""},
      {"<a>x\x01</a>", false, 1, 5, ""},
      {"<a>x\0</a>"s, false, 1, 5, ""},
      {"<a b='\x01'/>", false, 1, 7, ""},
      {"<a><!-- \x01 --></a>", false, 1, 9, ""},
      // Positions: tabs, lines, the byte-order mark.
      {"\tx", false, 1, 9, ""},
      {"a\tx", false, 1, 1, ""},
      {"<a>\n\n \t<b>&bad;</b></a>", false, 3, 12, ""},
      {"\xEF\xBB\xBF<a>&x;</a>", false, 1, 7, ""},
      // Prolog and what may follow the root.
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>", true, 1, 53,
       "a[\"\xC3\xA9\"]"},
      {"\xEF\xBB\xBF<?xml version='1.0'?>\n<!DOCTYPE a SYSTEM 'a.dtd'>\n<!-- c --><a/>", true, 3,
       15, R"(a[""])"},
      {"<!DOCTYPE a [ <!ENTITY x 'y'> ]><a/>", false, 1, 13, "", Standard::kDiffers},
      {"<!DOCTYPEa><a/>", false, 1, 1, ""},
      {"x<a/>", false, 1, 1, ""},
      {"<a/>x", false, 1, 5, ""},
      {"<a/> <b/>", false, 1, 6, ""},
      {"<a/><!-- c -->\n", true, 2, 1, R"(a[""])"},
      {"<a/><!-- unfinished", true, 1, 20, R"(a[""])", Standard::kDiffers},
      {"<a/><?pi", true, 1, 9, R"(a[""])", Standard::kDiffers},
      {"<a/><!DOCTYPE x", true, 1, 16, R"(a[""])", Standard::kDiffers},
      // A compact signature is never text, even when the compact reader
      // rejects what follows.
      {"BXML<a/>", false, 1, 1, ""},
  };
  return cases;
}

// Escapes each byte outside printable ASCII as \xNN, so a trace naming a document with control
// bytes, NUL or multi-byte sequences stays readable. A tab becomes \x09, and the eight-byte buffer
// holds those four characters plus the terminator.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

TEST(XmlReaderTest, CaseTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Printable(c.document));
    ParseResult whole = Parse(c.document);
    EXPECT_EQ(whole.ok, c.ok);
    EXPECT_EQ(whole.line, c.line);
    EXPECT_EQ(whole.column, c.column);
    if (c.ok) {
      EXPECT_EQ(whole.tree, c.tree);
    }
    // However the stream splits its reads, the result is the same.
    for (size_t piece : {1, 2, 3, 5}) {
      ParseResult split = Parse(c.document, piece);
      EXPECT_EQ(split.ok, whole.ok) << "piece " << piece;
      EXPECT_EQ(split.line, whole.line) << "piece " << piece;
      EXPECT_EQ(split.column, whole.column) << "piece " << piece;
      // The tree is compared even on failure, so the partial tree a failed read leaves must not
      // depend on the piece size either.
      EXPECT_EQ(split.tree, whole.tree) << "piece " << piece;
    }
  }
}

// The table's documents, checked with expat: where the reader is meant to
// agree with XML 1.0, it does.
TEST(XmlReaderTest, AgreesWithExpatOutsideItsDocumentedDifferences) {
  // Runs through the shell, so a missing xmlwf makes command -v fail and the test is skipped
  // rather than failed.
  if (system("command -v xmlwf > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmlwf not installed";
  // A folder of its own: the same test may run in other build trees at once.
  Testing::ScratchDir scratch;
  std::string path = scratch / "case.xml";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Printable(c.document));
    // The temporary stream is flushed and closed at the end of this statement, before xmlwf opens
    // the file. Binary mode keeps the CR bytes of some rows unchanged.
    std::ofstream(path, std::ios::binary) << c.document;
    // Exit status zero counts as acceptance; the path is quoted for the shell.
    bool expatAccepts = system(("xmlwf '" + path + "' > /dev/null 2>&1").c_str()) == 0;
    if (c.standard == Standard::kAgrees) {
      EXPECT_EQ(expatAccepts, c.ok);
    } else {
      // A kDiffers row must keep disagreeing, so the test fails if the reader and expat come to
      // agree on it.
      EXPECT_NE(expatAccepts, c.ok);
    }
  }
}

TEST(XmlReaderTest, FirstReadAsksForFourBytesThenLargeReads) {
  MemoryStream stream("<a>" + std::string(40000, 'x') + "</a>");
  std::unique_ptr<XmlNode> root;
  uint32_t line, column;
  ASSERT_TRUE(ReadXmlDocument(root, stream, line, column));
  // The document is 40007 bytes. The first two requests cover only 4 + 32768 = 32772 of them, so
  // at least a third read must follow.
  ASSERT_GE(stream.requests.size(), 3u);
  EXPECT_EQ(stream.requests[0], 4u);
  EXPECT_EQ(stream.requests[1], 32768u);
  // All 40000 characters end up in the root's single text piece, counted in UTF-16 units.
  EXPECT_EQ(root->text[0].size(), 40000u);
}

TEST(XmlReaderTest, ReplacesTheTreeItIsGivenAndKeepsAPartialTreeOnFailure) {
  MemoryStream first("<a><b>x</b><c>");
  std::unique_ptr<XmlNode> root = std::make_unique<XmlNode>();
  // A tree named "old" shows that the reader discards what it is handed rather than adding to it.
  root->name = "old";
  uint32_t line, column;
  // The stream ends inside <c>, so the read fails.
  EXPECT_FALSE(ReadXmlDocument(root, first, line, column));
  ASSERT_NE(root, nullptr);
  // The partial tree keeps the open elements. Each level has one text piece more than children,
  // and c's parent pointer is set to the root.
  EXPECT_EQ(Render(root.get()), R"(a["",b["x"],"",c[""],""])");
  EXPECT_EQ(root->children[1]->parent, root.get());

  MemoryStream second("x");
  // This document fails before any element opens, and the root is reset to null.
  EXPECT_FALSE(ReadXmlDocument(root, second, line, column));
  EXPECT_EQ(root, nullptr);
}

TEST(XmlReaderTest, AReadFailureOfTheStreamFailsTheDocument) {
  MemoryStream stream("<a>x</a>");
  // From now on, a read that finds no bytes left sets an error on the stream.
  stream.FailAtEnd();
  std::unique_ptr<XmlNode> root;
  uint32_t line, column;
  EXPECT_FALSE(ReadXmlDocument(root, stream, line, column));
  EXPECT_TRUE(stream.HasError());
  // The 8-byte document is complete, yet the reader keeps reading past the root. It meets the
  // failing read and reports column 9, just past the last byte.
  EXPECT_EQ(column, 9u);
}

// Builds depth opening "<e>" tags followed by as many closing tags, 7 times depth bytes in all.
std::string Nested(int depth) {
  std::string document;
  for (int i = 0; i < depth; ++i) document += "<e>";
  for (int i = 0; i < depth; ++i) document += "</e>";
  return document;
}

TEST(XmlReaderTest, NestingIsBoundedAndFailsAtTheElementPastTheBound) {
  EXPECT_TRUE(Parse(Nested(kMaxXmlDepth)).ok);
  ParseResult deep = Parse(Nested(kMaxXmlDepth + 1));
  EXPECT_FALSE(deep.ok);
  // The element past the bound is preceded by kMaxXmlDepth tags of 3 bytes each, so its '<' sits
  // at column 3 times kMaxXmlDepth plus 1.
  EXPECT_EQ(deep.column, 3u * kMaxXmlDepth + 1);
  // Replacing everything after the first byte gives "<" followed by 100000 nested elements, far
  // past the bound. The reader must come back with a failure.
  ParseResult hostile = Parse(std::string(1000000, '<').replace(1, std::string::npos,
                                                               Nested(100000)));
  EXPECT_FALSE(hostile.ok);
}

TEST(XmlReaderTest, FindChildMatchesExactBytesAndReturnsTheFirst) {
  MemoryStream stream("<r><Key>1</Key><key>2</key><Key>3</Key><x><Deep/></x></r>");
  std::unique_ptr<XmlNode> root;
  uint32_t line, column;
  ASSERT_TRUE(ReadXmlDocument(root, stream, line, column));
  // Searches only direct children, by exact bytes, and returns the first match. "Key" finds the
  // element holding 1, not the later one holding 3.
  XmlNode* key = FindChild(root.get(), "Key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->text[0], u"1");
  EXPECT_EQ(FindChild(root.get(), "key")->text[0], u"2");
  EXPECT_EQ(FindChild(root.get(), "KEY"), nullptr);
  EXPECT_EQ(FindChild(root.get(), "Ke"), nullptr);
  // Deep is a grandchild, so it is not found.
  EXPECT_EQ(FindChild(root.get(), "Deep"), nullptr);
  EXPECT_EQ(FindChild(nullptr, "Key"), nullptr);

  // FreeXmlNode empties the node it is given but leaves the object itself, which root still owns.
  FreeXmlNode(root.get());
  EXPECT_TRUE(root->children.empty());
  EXPECT_TRUE(root->name.empty());
}

TEST(XmlReaderTest, ParseErrorCarriesLineAndColumn) {
  // The error carries line and column as number parameters plus the module name. A parameter never
  // set reads as 0.
  Error error = MakeXmlParseError(QEL_LOCATION, 3, 17);
  EXPECT_EQ(error.Code(), 0x3b0001u);
  EXPECT_EQ(error.GetNumberParameter("line"), 3u);
  EXPECT_EQ(error.GetNumberParameter("column"), 17u);
  // Names are listed comma-separated in the order they were added, with $module last.
  EXPECT_STREQ(error.GetParameterNames(), "line,column,$module");
  EXPECT_STREQ(error.GetAnsiParameter("$module"), kErrorModuleName);
  EXPECT_EQ(error.GetNumberParameter("other"), 0u);
}

}  // namespace
}  // namespace Common
