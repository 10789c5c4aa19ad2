// A mount's connection through the version-4 flavours the local S3 server
// speaks (the version-2 ones are in s3_connect_v2_test.cpp, so that each
// program stays short):
// Connect, the storage it makes sure of, and a file written, read, renamed
// and removed, checked object by object with botocore's own client.
#include <gtest/gtest.h>

#include "network/storage/s3/client/mount_fixture.h"

namespace Network::Storage::S3 {
namespace {

class S3ConnectTest : public Testing::MountFixture<::testing::TestWithParam<const char*>> {};

TEST_P(S3ConnectTest, WriteReadRenameRemove) { WriteReadRenameRemove(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Flavours, S3ConnectTest, ::testing::Values("amz", "amz-v4-h"),
                         Testing::FlavourName());

}  // namespace
}  // namespace Network::Storage::S3
