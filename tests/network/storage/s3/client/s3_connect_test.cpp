// A mount's connection through the version-4 flavours the local S3 server
// speaks (the version-2 ones are in s3_connect_v2_test.cpp, so that each
// program stays short):
// Connect, the storage it makes sure of, and a file written, read, renamed
// and removed, checked object by object with botocore's own client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/network/storage/common/client.h"
#include "core/network/storage/common/file.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/s3/client/client_factory.h"
#include "network/storage/s3/client/mount_fixture.h"
#include "support/thrown_error.h"

namespace Network::Storage::S3 {
namespace {

using Testing::kChunk;

class S3ConnectTest : public Testing::MountFixture<::testing::TestWithParam<const char*>> {};

TEST_P(S3ConnectTest, WriteReadRenameRemove) { WriteReadRenameRemove(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Flavours, S3ConnectTest,
                         ::testing::Values("amz", "amz-v4-h"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace Network::Storage::S3
