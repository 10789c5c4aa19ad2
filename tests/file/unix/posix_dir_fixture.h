// A posix_dir over a fresh scratch folder, removed with its contents after
// each test; the base of the tests of posix_dir's units.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/file/unix/posix_dir.h"
#include "support/files.h"

namespace Testing {

class PosixDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    ASSERT_FALSE(root_.empty());
    dir_ = std::make_unique<posix_dir>(root_);
  }

  // The full path of `name` in the scratch folder.
  std::string At(const std::string& name) const { return root_ + "/" + name; }
  // The directory's last error, which it forgets.
  Common::Error Take() { return dir_->TakeError(); }

  ScratchDir scratch_;  // removed last, after the objects using it
  std::string root_;
  std::unique_ptr<posix_dir> dir_;
};

}  // namespace Testing
