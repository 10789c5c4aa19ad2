/*
 * Tests the S3 client factory layer: how flavour names map to flavour numbers, which factory class
 * each number yields, and the traits, signer, region and host that factory builds. It also covers
 * the region and chunk storage path checks, lock owner names, and Connect's refusal of a flavour
 * number that is out of range. The helpers User and Factory fix the home and chunk paths, default
 * client settings and account "AK", so each test varies only the flavour or the chunk path. Errors
 * are checked by code, by the function and file of their location, and by their content parameter.
 */
#include "core/network/storage/s3/client/client_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "core/common/error.h"
#include "core/network/storage/common/client.h"
#include "core/network/storage/common/traits.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "network/storage/common/rest/rest_test_support.h"

namespace Network::Storage::S3 {
namespace {

TEST(FlavourTest, EveryNameAndItsNumber) {
  // Several names share a number: amz and amz-v4-q both give 1, and amz-v2 and swisscom both give
  // 2. The mapping therefore cannot be inverted from numbers back to names.
  const std::pair<const char*, S3Flavour> names[] = {
      {"amz-v4-h", 0},   {"amz", 1},         {"amz-v4-q", 1},     {"amz-v2", 2},
      {"swisscom", 2},   {"cleversafe", 3},  {"iij", 4},          {"exoscale-sos", 5},
      {"mudohcloud", 6}, {"riak", 7},
  };
  // The name is streamed into the failure message, so a mismatch shows which entry broke.
  for (auto [name, flavour] : names) EXPECT_EQ(GetFlavourByName(name), flavour) << name;
}

TEST(FlavourTest, AnythingElseIsUnsupported) {
  using namespace std::string_literals;
  // The match is exact: other case, surrounding spaces, the prefix amz-v4 and the suffixed riak2
  // are all refused. The s suffix keeps the embedded NUL, so "amz\0x" is a five-character string
  // that must not be read as "amz".
  const std::string others[] = {"AMZ", " amz", "amz ", "", "amz-v4", "amz\0x"s, "riak2"};
  for (const std::string& name : others) {
    try {
      GetFlavourByName(name);
      // Reaching this line means the name was accepted, which counts as a failure.
      ADD_FAILURE() << "accepted '" << name << "'";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x40021u) << name;
      EXPECT_STREQ(error.Location().function, "GetFlavourByName");
      // The recorded location file is the source path without its extension.
      EXPECT_STREQ(error.Location().file, "core/network/storage/s3/client/client_factory");
    }
  }
}

// Builds user settings with home "/home" and a chunk storage path that defaults to "/chunks", a
// path the factory accepts.
S3UserSettings User(std::u16string chunkStoragePath = u"/chunks") {
  S3UserSettings user;
  user.HomePath = u"/home";
  user.ChunkStoragePath = std::move(chunkStoragePath);
  return user;
}

// Every factory here gets default ClientSettings, account "AK" and a null last argument; only the
// flavour and the user settings vary.
std::unique_ptr<AbstractClientFactory> Factory(S3Flavour flavour, const S3UserSettings& user = User()) {
  return MakeClientFactory(flavour, ClientSettings(), user, "AK", nullptr);
}

// What a flavour's factory builds for the endpoint {Server "", Region
// "eu-west-1"}: prefixes, signer class, its word and the region it answers,
// and the endpoint host.
TEST(ClientFactoryTest, EachFlavourBuildsItsDialect) {
  // One row per flavour number from 0 to 7. A non-null word is the signature word a version-2
  // style signer must report; a null word selects the check for the version-4 signer class
  // instead.
  struct Case {
    S3Flavour flavour;
    const char* factory;
    const char* headerPrefix;
    const char* metadataPrefix;
    const char* word;  // null: signature version 4
    const char* region;
    const char* host;
  };
  // Rows 4 and 6 report their own region instead of the endpoint's eu-west-1. Rows 3 and 6 leave
  // the host empty because the endpoint gives no Server.
  const Case cases[] = {
      {0, typeid(ClientFactoryAmzV4).name(), "x-amz-", "x-amz-meta-", nullptr, "eu-west-1",
       "s3-eu-west-1.amazonaws.com"},
      {1, typeid(ClientFactoryAmzV4).name(), "x-amz-", "x-amz-meta-", nullptr, "eu-west-1",
       "s3-eu-west-1.amazonaws.com"},
      {2, typeid(ClientFactoryAmzV2).name(), "x-amz-", "x-amz-meta-", "AWS", "eu-west-1",
       "s3-eu-west-1.amazonaws.com"},
      {3, typeid(ClientFactoryAmzV4WithoutRegion).name(), "x-amz-", "x-amz-meta-", nullptr,
       "no-region", ""},
      {4, typeid(ClientFactoryIIJ).name(), "x-iijgio-", "x-iijgio-meta-", "IIJGIO", "JP-WEST1",
       "gss.iijgio.com"},
      {5, typeid(ClientFactoryExoscale).name(), "x-amz-", "x-amz-meta-", "AWS", "eu-west-1",
       "sos.exo.io"},
      {6, typeid(ClientFactoryMudoh).name(), "x-oss-", "x-oss-meta-", "OSS", "cn-hongkong", ""},
      {7, typeid(ClientFactoryAmzV2).name(), "x-amz-", "x-amz-meta-", "AWS", "eu-west-1",
       "s3-eu-west-1.amazonaws.com"},
  };
  S3Endpoint endpoint;
  endpoint.Account = "AK";
  endpoint.AccessKey = "secret";
  endpoint.Region = "eu-west-1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour);
    std::unique_ptr<AbstractClientFactory> factory = Factory(c.flavour);
    // Comparing typeid names checks the exact dynamic class, not just a common base.
    EXPECT_STREQ(typeid(*factory).name(), c.factory);
    std::shared_ptr<Network::Storage::Traits> traits = factory->CreateTraits();
    EXPECT_STREQ(traits->GetHeaderPrefix(), c.headerPrefix);
    EXPECT_STREQ(traits->GetMetadataPrefix(), c.metadataPrefix);
    auto logic = factory->CreateAccountLogic(endpoint);
    EXPECT_EQ(logic->GetRegion(), c.region);
    if (c.word) {
      auto* v2 = dynamic_cast<AccountLogicV2Base*>(logic.get());
      // ASSERT_NE returns from the whole test if the cast fails, skipping the later flavours,
      // because GetWord on a null pointer would crash.
      ASSERT_NE(v2, nullptr);
      EXPECT_STREQ(v2->GetWord(), c.word);
    } else {
      EXPECT_NE(dynamic_cast<AccountLogicAmzV4*>(logic.get()), nullptr);
    }
    EXPECT_EQ(factory->CreateHttpConnectionSettings(endpoint).host, c.host);
  }

  // The version-2 signers remember their flavour: riak copies by upload,
  // the Exoscale variant signs "delete=".
  auto flavourOf = [&](S3Flavour flavour) {
    auto logic = Factory(flavour)->CreateAccountLogic(endpoint);
    // The reference dynamic_cast throws std::bad_cast if the signer is not AccountLogicAmzV2,
    // which fails the test. Flavour 5 builds ClientFactoryExoscale, yet its signer is still of
    // this class.
    return dynamic_cast<AccountLogicAmzV2&>(*logic).GetFlavour();
  };
  EXPECT_EQ(flavourOf(2), 2u);
  EXPECT_EQ(flavourOf(7), 7u);
  EXPECT_EQ(flavourOf(5), 5u);
}

TEST(ClientFactoryTest, VersionFourFlavoursSignInTheirForm) {
  S3Endpoint endpoint;
  endpoint.Account = "AK";
  endpoint.AccessKey = "secret";
  endpoint.Region = "eu-west-1";
  // The context only backs the RequestHead; Sign works on the head in memory, and this test
  // executes no request.
  auto context = Network::Storage::Testing::MakeContext(
      "127.0.0.1:1", std::make_shared<Network::Storage::Testing::CountingAccountLogic>());
  for (S3Flavour flavour : {kFlavourAmzV4Header, kFlavourAmzV4Query, kFlavourCleversafe}) {
    SCOPED_TRACE(flavour);
    RequestHead head(*context, "bucket");
    Factory(flavour)->CreateAccountLogic(endpoint)->Sign(head, "host");
    // Only the query flavour puts the signature into the URL as X-Amz-Signature. The header
    // flavour and cleversafe add an Authorization header instead, and no flavour carries both.
    const bool headerForm = flavour != kFlavourAmzV4Query;
    EXPECT_EQ(head.GetHeaders().count("Authorization"), headerForm ? 1u : 0u);
    EXPECT_EQ(head.GetQueryParameters().count("X-Amz-Signature"), headerForm ? 0u : 1u);
  }
}

TEST(ClientFactoryTest, RegionIsRequiredOnlyByTheAmazonVersionFourFlavours) {
  S3Endpoint endpoint;  // no Region
  for (S3Flavour flavour : {kFlavourAmzV4Header, kFlavourAmzV4Query}) {
    try {
      // The region check fires inside CreateClient; reaching the next line counts as a failure.
      Factory(flavour)->CreateClient(endpoint, nullptr);
      ADD_FAILURE() << flavour;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x2820006u);
      EXPECT_STREQ(error.GetAnsiParameter("content"), "Region is required for Amazon S3");
    }
  }
  // The version-2 style flavours build their connection settings without any region.
  for (S3Flavour flavour : {kFlavourAmzV2, kFlavourExoscale, kFlavourRiak})
    EXPECT_NO_THROW(Factory(flavour)->CreateHttpConnectionSettings(endpoint)) << flavour;
}

TEST(ClientFactoryTest, LockOwnerNameFramesTheAccount) {
  // The account is framed between "S3-" and "-", except that an empty account yields just "S3-"
  // with no trailing dash.
  EXPECT_EQ(MakeLockOwnerName(""), u"S3-");
  EXPECT_EQ(MakeLockOwnerName("AKIA"), u"S3-AKIA-");
  // Each byte is widened on its own rather than decoded as UTF-8, so the byte 0xE9 becomes U+00E9.
  EXPECT_EQ(MakeLockOwnerName("\xe9"), u"S3-\u00e9-");  // byte by byte
}

TEST(ClientFactoryTest, ChunkStoragePathMustNameABucket) {
  EXPECT_NO_THROW(Factory(kFlavourAmzV2, User(u"/chunks")));
  EXPECT_NO_THROW(Factory(kFlavourAmzV2, User(u"/chunks/sub")));
  // An empty path gets the same code as a missing region, with content ChunkStoragePath. A path
  // without a leading slash, the root alone, or one whose bucket part is empty all get the other
  // code.
  const std::pair<std::u16string, uint32_t> refused[] = {
      {u"", 0x2820006u}, {u"chunks", 0x40029u}, {u"/", 0x40029u}, {u"//x", 0x40029u}};
  for (const auto& [path, code] : refused) {
    try {
      Factory(kFlavourAmzV2, User(path));
      ADD_FAILURE() << "accepted a chunk storage path";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), code);
      // The location names AbstractClientFactory, so the refusal comes while the factory is being
      // built, not from a later call.
      EXPECT_STREQ(error.Location().function, "AbstractClientFactory");
      if (code == 0x2820006u) {
        EXPECT_STREQ(error.GetAnsiParameter("content"), "ChunkStoragePath");
      }
    }
  }
}

TEST(ClientFactoryTest, ConnectRefusesAnUnknownFlavourNumber) {
  std::shared_ptr<Network::Storage::Client> client;
  std::unique_ptr<rio_dir> lockDirectory;
  try {
    // kFlavourCount is not itself a flavour; Connect throws the same code as an unknown flavour
    // name.
    Connect(client, kFlavourCount, User(), S3Endpoint(), ClientSettings(), nullptr, lockDirectory);
    ADD_FAILURE() << "connected";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x40021u);
    EXPECT_STREQ(error.Location().function, "Connect");
  }
  // A failed Connect leaves the output client unassigned.
  EXPECT_EQ(client, nullptr);
}

}  // namespace
}  // namespace Network::Storage::S3
