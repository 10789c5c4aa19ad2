// The settings path of a mount reaches the file whose bytes the host gave.
#include "core/network/storage/backend/rio_dir/s3_root.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace Network::Storage::Backend {
namespace {

TEST(SettingsPath, EveryByteComesBackAsItself) {
  qelfs_params_t ascii{"dir/s.xml"};
  EXPECT_EQ(SettingsPathToUtf16(&ascii), u"dir/s.xml");
  qelfs_params_t accented{"s\xc3\xa9\xe9.xml"};
  EXPECT_EQ(SettingsPathToUtf16(&accented), std::u16string(u"s\uf8c3\uf8a9\uf8e9.xml"));
  qelfs_params_t none{nullptr};
  EXPECT_EQ(SettingsPathToUtf16(&none), u"");
  EXPECT_EQ(SettingsPathToUtf16(nullptr), u"");

  // The file is found: what fails is its contents, not the lookup.
  Testing::ScratchDir scratch;
  const std::string path = scratch / "r\xc3\xa9glages-\xe9.xml";
  Testing::WriteWhole(path, "<Other/>");
  qelfs_params_t params{path.c_str()};
  std::unique_ptr<rio_dir> root;
  EXPECT_EQ(CreateRootDir(&params, root).Code(), 0x3b0001u);
  EXPECT_FALSE(root);
  const std::string missing = scratch / "absent.xml";
  qelfs_params_t absent{missing.c_str()};
  EXPECT_EQ(CreateRootDir(&absent, root).Code(), 0x40011u);
}

}  // namespace
}  // namespace Network::Storage::Backend
