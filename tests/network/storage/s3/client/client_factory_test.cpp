#include "core/network/storage/s3/client/client_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "core/common/error.h"

namespace Network::Storage::S3 {
namespace {

TEST(FlavourTest, EveryNameAndItsNumber) {
  const std::pair<const char*, S3Flavour> names[] = {
      {"amz-v4-h", 0},   {"amz", 1},         {"amz-v4-q", 1},     {"amz-v2", 2},
      {"swisscom", 2},   {"cleversafe", 3},  {"iij", 4},          {"exoscale-sos", 5},
      {"mudohcloud", 6}, {"riak", 7},
  };
  for (auto [name, flavour] : names) EXPECT_EQ(GetFlavourByName(name), flavour) << name;
}

TEST(FlavourTest, AnythingElseIsUnsupported) {
  using namespace std::string_literals;
  const std::string others[] = {"AMZ", " amz", "amz ", "", "amz-v4", "amz\0x"s, "riak2"};
  for (const std::string& name : others) {
    try {
      GetFlavourByName(name);
      ADD_FAILURE() << "accepted '" << name << "'";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x40021u) << name;
      EXPECT_STREQ(error.Location().function, "GetFlavourByName");
      EXPECT_STREQ(error.Location().file, "core/network/storage/s3/client/client_factory");
    }
  }
}

}  // namespace
}  // namespace Network::Storage::S3
