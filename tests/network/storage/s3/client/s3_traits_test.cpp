#include "core/network/storage/s3/client/s3_traits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/network/storage/common/rest/xml_response.h"
#include "core/xml/xml.h"

namespace Network::Storage::S3 {
namespace {

std::unique_ptr<Common::XmlNode> Parse(const std::string& text) {
  std::unique_ptr<Common::XmlNode> root;
  ParseResponseBody(text.data(), text.size(), root);
  return root;
}

TEST(S3Traits, ReadsItemsAndZeroForMissingFields) {
  Traits traits("x-amz-", "x-amz-meta-");
  auto item = Parse(
      "<Contents><Key>a</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>"
      "<Size>1234</Size></Contents>");
  EXPECT_EQ(traits.ReadSize(*item), 1234u);
  EXPECT_EQ(traits.ReadLastModified(*item), 1255369830000u);
  auto bare = Parse("<Contents><Key>a</Key></Contents>");
  EXPECT_EQ(traits.ReadSize(*bare), 0u);
  EXPECT_EQ(traits.ReadLastModified(*bare), 0u);
  EXPECT_STREQ(traits.GetHeaderPrefix(), "x-amz-");
  EXPECT_STREQ(traits.GetMetadataPrefix(), "x-amz-meta-");
}

TEST(S3Traits, NextMarker) {
  Traits traits("x-amz-", "x-amz-meta-");
  struct Case {
    const char* document;
    const char* marker;
  } cases[] = {
      {"<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><IsTruncated>true"
       "</IsTruncated><Contents><Key>a/1</Key></Contents><NextMarker>a/\xc3\xa9</NextMarker>"
       "</ListBucketResult>",
       "a/\xc3\xa9"},
      // The last page.
      {"<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a/1</Key></Contents>"
       "</ListBucketResult>",
       ""},
      // Cut short without a marker: go on after the greatest name listed,
      // the last key or the last common prefix, whichever comes later.
      {"<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>a/1</Key></Contents>"
       "<CommonPrefixes><Prefix>a/b/</Prefix></CommonPrefixes><Contents><Key>a/2</Key></Contents>"
       "</ListBucketResult>",
       "a/b/"},
      {"<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>a/</Key></Contents>"
       "<CommonPrefixes><Prefix>a/b/</Prefix></CommonPrefixes><Contents><Key>a/c</Key></Contents>"
       "</ListBucketResult>",
       "a/c"},
      // Only subfolders: no key at all.
      {"<ListBucketResult><IsTruncated>true</IsTruncated><CommonPrefixes><Prefix>a/b/</Prefix>"
       "</CommonPrefixes><CommonPrefixes><Prefix>a/\xc3\xa9/</Prefix></CommonPrefixes></ListBucketResult>",
       "a/\xc3\xa9/"},
      // An empty marker names none.
      {"<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker></NextMarker>"
       "<CommonPrefixes><Prefix>a/b/</Prefix></CommonPrefixes></ListBucketResult>",
       "a/b/"},
      {"<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>", ""},
      {"<ListBucketResult><IsTruncated>false</IsTruncated><CommonPrefixes><Prefix>a/b/</Prefix>"
       "</CommonPrefixes></ListBucketResult>",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(traits.ReadNextMarker(*Parse(c.document)), c.marker);
  }
}

TEST(S3Traits, IsTruncated) {
  Traits traits("x-amz-", "x-amz-meta-");
  EXPECT_TRUE(traits.IsTruncated(*Parse("<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>")));
  for (const char* page : {"<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>",
                           "<ListBucketResult><NextMarker>a</NextMarker></ListBucketResult>"}) {
    EXPECT_FALSE(traits.IsTruncated(*Parse(page))) << page;
  }
}

}  // namespace
}  // namespace Network::Storage::S3
