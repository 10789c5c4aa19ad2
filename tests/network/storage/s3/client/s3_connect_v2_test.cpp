// A mount's connection through the version-2 flavours the local S3 server
// speaks ("riak" renames by download and upload):
// Connect, the storage it makes sure of, and a file written, read, renamed
// and removed, checked object by object with botocore's own client.
#include <gtest/gtest.h>

#include "network/storage/s3/client/mount_fixture.h"

namespace Network::Storage::S3 {
namespace {

class S3ConnectTest : public Testing::MountFixture<::testing::TestWithParam<const char*>> {};

TEST_P(S3ConnectTest, WriteReadRenameRemove) { WriteReadRenameRemove(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Flavours, S3ConnectTest, ::testing::Values("amz-v2", "riak"),
                         Testing::FlavourName());

}  // namespace
}  // namespace Network::Storage::S3
