// File records read from HEAD headers and written as metadata; the written
// metadata is checked on a real object of the local S3 server through
// botocore, an independent client.
#include "core/network/storage/common/rest/file_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/request.h"
#include "support/s3_context.h"
#include "support/s3_peek.h"
#include "support/s3_server.h"
#include "support/thrown_error.h"

namespace Network::Storage {
namespace {

// Metadata keys are looked up under the "x-amz-meta-" prefix, as S3 user metadata arrives in HEAD
// headers.
BlobProperties Blob(Network::Http::HeaderMap headers) {
  return BlobProperties(std::move(headers), "x-amz-meta-");
}

TEST(BlobPropertiesTest, ReadsTheRecordOfOneHead) {
  struct Case {
    const char* what;
    Network::Http::HeaderMap headers;
    uint64_t size, physicalSize, contentLength;
    uint32_t chunkSize;
    const char* chunks;
    bool toDelete;
  };
  // Without this system's keys, size, physical size and content length all come from
  // content-length, with chunk size 0 and no chunks.
  const Case cases[] = {
      {"an object of another tool is a file of its head's length",
       {{"content-length", "1234"}, {"etag", "\"e1\""}}, 1234, 1234, 1234, 0, "", false},
      {"every key of this system",
       {{"content-length", "4194304"},
        {"x-amz-meta-vorlanechunks", "store/set"},
        {"x-amz-meta-vorlanechunkstodelete", "store/old"},
        {"x-amz-meta-vorlanechunksize", "4194304"},
        {"x-amz-meta-vorlanesize", "10485760"},
        {"x-amz-meta-vorlanephysicalsize", "10485761"},
        {"x-amz-meta-vorlanetodelete", "1"},
        {"x-amz-meta-vorlanecopyfrom", "b/a"},
        {"x-amz-meta-vorlaneoperationid", "0A1B"}},
       10485760, 10485761, 4194304, 4194304, "store/set", true},
      {"header names differing only in case are found",
       {{"Content-Length", "7"}, {"X-Amz-Meta-VorlaneSize", "9"},
        {"x-amz-meta-VORLANEPHYSICALSIZE", "9"}, {"X-AMZ-META-vorlanechunks", "c"}},
       9, 9, 7, 0, "c", false},
      {"an empty to-delete value is not set",
       {{"content-length", "0"}, {"x-amz-meta-vorlanetodelete", ""}}, 0, 0, 0, 0, "", false},
  };
  for (const Case& c : cases) {
    // Each case reads one header map into a fresh record; the content length always comes from
    // content-length, while the sizes come from the metadata when it is there.
    std::shared_ptr<FileProperties> record = FileProperties::FromBlobProperties(Blob(c.headers));
    EXPECT_EQ(record->GetSize(), c.size) << c.what;
    EXPECT_EQ(record->GetPhysicalSize(), c.physicalSize) << c.what;
    EXPECT_EQ(record->GetContentLength(), c.contentLength) << c.what;
    EXPECT_EQ(record->GetChunkSize(), c.chunkSize) << c.what;
    EXPECT_EQ(record->GetChunks(), c.chunks) << c.what;
    EXPECT_EQ(record->IsToDelete(), c.toDelete) << c.what;
    // The rename marks are written, never read back.
    EXPECT_EQ(record->GetCopyFrom(), "") << c.what;
    EXPECT_EQ(record->GetOperationId(), "") << c.what;
  }
  // The ETag is kept with its quotes, as sent.
  EXPECT_EQ(Blob({{"etag", "\"e1\""}}).GetETag(), "\"e1\"");
  // Last-Modified is read as milliseconds since the epoch: 2 seconds gives 2000, and a missing
  // header gives 0.
  EXPECT_EQ(Blob({{"last-modified", "Thu, 01 Jan 1970 00:00:02 GMT"}}).ParseLastModified(), 2000u);
  EXPECT_EQ(Blob({}).ParseLastModified(), 0u);
}

TEST(BlobPropertiesTest, ChunkedFileWithoutSizeIsRefused) {
  // Without the size the bytes in the chunk objects cannot be counted.
  Common::Error error = Testing::ThrownError([] {
    FileProperties::FromBlobProperties(
        Blob({{"content-length", "5"}, {"x-amz-meta-vorlanechunks", "store/set"}}));
  });
  // The error names the missing metadata key, without its prefix, in its "content" parameter.
  EXPECT_EQ(error.Code(), 0x2820003u);
  EXPECT_STREQ(error.GetAnsiParameter("content"), "vorlanesize");
}

// A number in a head that is not what this system writes (plain decimal
// digits within the number's range) makes the head corrupted, whichever
// number it is; absent numbers keep their meaning (the first test).
TEST(BlobPropertiesTest, NumberThatIsNoPlainDecimalInItsRangeIsCorrupted) {
  // Each header paired with the name its error reports: metadata keys without prefix, and
  // content-length as "Content-Length".
  const std::pair<const char*, const char*> numbers[] = {
      {"x-amz-meta-vorlanesize", "vorlanesize"},
      {"x-amz-meta-vorlanephysicalsize", "vorlanephysicalsize"},
      {"x-amz-meta-vorlanechunksize", "vorlanechunksize"},
      {"content-length", "Content-Length"}};
  // Signs, hex, inner spaces, trailing letters, fractions and the empty value are all refused.
  const char* const malformed[] = {"-1", "abc", "+5", "0x10", "5 0", "12ab", "", "1Fh", "5.0"};
  for (const auto& [header, content] : numbers) {
    std::vector<std::string> values(std::begin(malformed), std::end(malformed));
    // Past the range: 2^63 for the sizes, 2^32 for the chunk size.
    values.push_back(std::string(header) == "x-amz-meta-vorlanechunksize" ? "4294967296" : "9223372036854775808");
    values.push_back("18446744073709551616");
    for (const std::string& value : values) {
      // A valid chunked record; each iteration replaces exactly one of its values through
      // operator[].
      Network::Http::HeaderMap headers{{"content-length", "100"},
                                       {"x-amz-meta-vorlanechunks", "store/set"},
                                       {"x-amz-meta-vorlanechunksize", "65536"},
                                       {"x-amz-meta-vorlanesize", "200000"},
                                       {"x-amz-meta-vorlanephysicalsize", "200000"}};
      headers[header] = value;
      Common::Error error = Testing::ThrownError([&] { FileProperties::FromBlobProperties(Blob(headers)); });
      EXPECT_EQ(error.Code(), 0x4000du) << header << ": \"" << value << '"';
      EXPECT_STREQ(error.GetAnsiParameter("content"), content) << header << ": \"" << value << '"';
      EXPECT_TRUE(IsUnusableSizeError(error));
    }
  }
  // The largest of each range reads.
  std::shared_ptr<FileProperties> largest = FileProperties::FromBlobProperties(
      Blob({{"content-length", "9223372036854775807"},
            {"x-amz-meta-vorlanechunksize", "4294967295"},
            {"x-amz-meta-vorlanesize", "9223372036854775807"},
            {"x-amz-meta-vorlanephysicalsize", "0"}}));
  EXPECT_EQ(largest->GetSize(), 9223372036854775807u);
  EXPECT_EQ(largest->GetChunkSize(), 4294967295u);
}

// A connection that is never used: requests are only built and inspected.
std::shared_ptr<ConnectionContext> OfflineContext() {
  Network::Http::ConnectionSettings connection;
  // Port 9 on loopback; the tests below never execute a request on it.
  connection.host = "127.0.0.1:9";
  return std::make_shared<ConnectionContext>(
      std::make_shared<S3::AccountLogicAmzV4>(true, "r", "k", "s"), nullptr, ClientSettings(),
      u"", false, nullptr, Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<S3::Traits>("x-amz-", "x-amz-meta-"));
}

std::map<std::string, std::string> MetadataOf(const Request& request) {
  std::map<std::string, std::string> metadata;
  for (const auto& [name, value] : request.GetHeaders()) {
    // 11 is the length of "x-amz-meta-", so keys are compared without the prefix.
    if (name.rfind("x-amz-meta-", 0) == 0) metadata[name.substr(11)] = value;
  }
  return metadata;
}

TEST(FilePropertiesTest, WriteMetadataPutsExactlyTheRecordsKeys) {
  std::shared_ptr<ConnectionContext> context = OfflineContext();

  // A new record: the three numbers, nothing else.
  RequestPutNoBody fresh(*context, "bucket/new");
  // A new record of size 0 writes chunk size, size and physical size, all "0", and nothing else.
  NewFileProperties(0)->WriteMetadata(fresh);
  EXPECT_EQ(MetadataOf(fresh), (std::map<std::string, std::string>{
                                   {"vorlanechunksize", "0"},
                                   {"vorlanesize", "0"},
                                   {"vorlanephysicalsize", "0"}}));

  FileProperties record;
  record.SetChunks("store/set");
  record.SetChunksToDelete("store/old");
  // Copy paths are percent-encoded on write: a space becomes %20 and a plus %2B, while slashes
  // stay.
  record.SetCopyTo("bucket/a b/c");
  record.SetCopyFrom("bucket/x+y");
  record.SetOperationId("6B29FC40-CA47-1067-B31D-00DD010662DA");
  record.SetChunkSize(4194304);
  // Size and physical size are written as plain decimal digits, the largest unsigned 64-bit value
  // included.
  record.SetSizes(18446744073709551615u, 10);
  // Marks the record to delete, written as "1".
  record.SetToDelete();
  RequestPutNoBody full(*context, "bucket/full");
  record.WriteMetadata(full);
  EXPECT_EQ(MetadataOf(full), (std::map<std::string, std::string>{
                                  {"vorlanechunks", "store/set"},
                                  {"vorlanechunkstodelete", "store/old"},
                                  {"vorlanecopyto", "bucket/a%20b/c"},
                                  {"vorlanecopyfrom", "bucket/x%2By"},
                                  {"vorlaneoperationid", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
                                  {"vorlanechunksize", "4194304"},
                                  {"vorlanesize", "18446744073709551615"},
                                  {"vorlanephysicalsize", "10"},
                                  {"vorlanetodelete", "1"}}));
}

class FilePropertiesServerTest : public ::Testing::S3PeekTest {
 protected:
  void SetUp() override {
    S3PeekTest::SetUp();
    // With no local S3 server the test is skipped, so nothing else is set up.
    if (IsSkipped()) return;
    context_ = Testing::MakeS3Context(*server_);
    // The first 8 characters of a fresh chunk set name make a new bucket name each run.
    bucket_ = "qel-props-" + ChunkLayout::MakeChunkSetName().substr(0, 8);
    RequestPutNoBody create(*context_, bucket_);
    ExecuteChecked(create, Common::ErrorLocation{});
  }

  std::shared_ptr<ConnectionContext> context_;
  std::string bucket_;
};

TEST_F(FilePropertiesServerTest, WrittenMetadataReadsBackExactly) {
  FileProperties record;
  record.SetChunks("store/5f0c");
  record.SetCopyFrom("bucket/a b/c");
  record.SetChunkSize(4194304);
  record.SetSizes(10485760, 10485761);
  const std::string body = "head bytes";
  // The object's 10 body bytes give its content length, apart from the sizes the metadata records.
  RequestPutFromExternalBuffer put(*context_, body.data(), body.size(), bucket_ + "/dir/file");
  record.WriteMetadata(put);
  ExecuteChecked(put, Common::ErrorLocation{});

  std::map<std::string, std::string> headers = peek_->HeadObject(bucket_, "dir/file");
  ASSERT_FALSE(headers.empty()) << "botocore saw no object";
  std::map<std::string, std::string> metadata;
  // Unlike MetadataOf, the prefix is kept here, since botocore's headers are compared in full.
  for (const auto& [name, value] : headers) {
    if (name.rfind("x-amz-meta-", 0) == 0) metadata[name] = value;
  }
  EXPECT_EQ(metadata, (std::map<std::string, std::string>{
                          {"x-amz-meta-vorlanechunks", "store/5f0c"},
                          {"x-amz-meta-vorlanecopyfrom", "bucket/a%20b/c"},
                          {"x-amz-meta-vorlanechunksize", "4194304"},
                          {"x-amz-meta-vorlanesize", "10485760"},
                          {"x-amz-meta-vorlanephysicalsize", "10485761"}}));
  EXPECT_EQ(headers["content-length"], "10");

  // And this system's own HEAD reads the record back.
  BlobProperties blob = RequestProperties(*context_, bucket_ + "/dir/file");
  std::shared_ptr<FileProperties> read = FileProperties::FromBlobProperties(blob);
  EXPECT_EQ(read->GetChunks(), "store/5f0c");
  EXPECT_EQ(read->GetSize(), 10485760u);
  EXPECT_EQ(read->GetPhysicalSize(), 10485761u);
  EXPECT_EQ(read->GetContentLength(), 10u);
  EXPECT_EQ(read->GetChunkSize(), 4194304u);
  // The ETag this system reads equals the one botocore sees.
  EXPECT_EQ(read->GetETag(), headers["etag"]);
  // Well above 0, so the server's Last-Modified was parsed rather than read as missing.
  EXPECT_GT(blob.ParseLastModified(), 1700000000000u);
}

TEST_F(FilePropertiesServerTest, HeadOfAMissingObjectFails) {
  // A HEAD of an absent key throws instead of returning empty properties.
  EXPECT_EQ(Testing::ThrownError([&] { RequestProperties(*context_, bucket_ + "/none"); }).Code(),
            0x40011u);
}

}  // namespace
}  // namespace Network::Storage
