/*
 * Tests that provider header names are built from the prefixes a Traits object supplies, and that
 * HeaderMap compares names without regard to case. PrefixOnlyTraits gives an inert value for every
 * other member, so only its two prefix getters affect the result. SetProviderHeader and
 * SetMetadataHeader put the matching prefix before the name, while SetHeader stores the name as
 * given. Entries copies the map in its own iteration order, so the comparisons check order as well
 * as content.
 */
#include "core/network/storage/common/rest/provider_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/network/storage/common/traits.h"

namespace Network::Storage {
namespace {

// A dialect with prefixes of its own; nothing here asks for the rest.
class PrefixOnlyTraits final : public Traits {
 public:
  // Inert overrides that only satisfy the Traits interface; none of the header helpers tested here
  // reach them.
  void PrepareListRequest(Request&) override {}
  void PrepareBlobListRequest(Request&) override {}
  std::string ReadETag(const Request&) override { return {}; }
  bool IsHiddenContainer(const Common::XmlNode&) override { return false; }
  uint64_t ReadSize(const Common::XmlNode&) override { return 0; }
  uint64_t ReadLastModified(const Common::XmlNode&) override { return 0; }
  const char* GetMarkerParameter() override { return ""; }
  std::string ReadNextMarker(const Common::XmlNode&) override { return {}; }
  bool IsTruncated(const Common::XmlNode&) override { return false; }
  const char* GetContainerListElement() override { return ""; }
  const char* GetContainerElement() override { return ""; }
  const char* GetContainerNameElement() override { return ""; }
  const char* GetPrefixParameter() override { return ""; }
  const char* GetDelimiterParameter() override { return ""; }
  const char* GetMaxKeysParameter() override { return ""; }
  const char* GetBlobListElement() override { return nullptr; }
  const char* GetFileElement() override { return ""; }
  const char* GetKeyElement() override { return ""; }
  const char* GetFolderNameElement() override { return ""; }
  const char* GetFolderElement() override { return ""; }
  // The metadata prefix repeats the general prefix, so metadata names begin with the general
  // prefix too.
  const char* GetHeaderPrefix() override { return "x-oss-"; }
  const char* GetMetadataPrefix() override { return "x-oss-meta-"; }
};

// Builds the vector in the map's iteration order, not in insertion order.
std::vector<std::pair<std::string, std::string>> Entries(const Network::Http::HeaderMap& headers) {
  return {headers.begin(), headers.end()};
}

TEST(ProviderHeadersTest, PrefixesComeFromTheTraits) {
  PrefixOnlyTraits traits;
  Network::Http::HeaderMap headers;
  SetProviderHeader(headers, traits, "copy-source", "/bucket/a%20b");
  SetMetadataHeader(headers, traits, "vorlanesize", "42");
  SetHeader(headers, "Date", "Thu, 29 Feb 2024 23:59:07 GMT");
  using Entry = std::pair<std::string, std::string>;
  // "Date" is set last but comes first, because the map orders its entries by name.
  EXPECT_EQ(Entries(headers), (std::vector<Entry>{{"Date", "Thu, 29 Feb 2024 23:59:07 GMT"},
                                                  {"x-oss-copy-source", "/bucket/a%20b"},
                                                  {"x-oss-meta-vorlanesize", "42"}}));
}

TEST(ProviderHeadersTest, ANameInAnotherCaseReplacesTheValueAndKeepsTheFirstSpelling) {
  PrefixOnlyTraits traits;
  Network::Http::HeaderMap headers;
  // This spelling is stored first, so it is the key that survives the later write.
  SetHeader(headers, "X-OSS-Meta-VorlaneSize", "1");
  // The built name "x-oss-meta-vorlanesize" matches the existing key when case is ignored, so the
  // value is replaced and no second entry is added.
  SetMetadataHeader(headers, traits, "vorlanesize", "2");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers.begin()->first, "X-OSS-Meta-VorlaneSize");
  EXPECT_EQ(headers.begin()->second, "2");
}

}  // namespace
}  // namespace Network::Storage
