#include "core/file/unix/directory_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error_codes.h"
#include "core/file/unix/posix_dir.h"
#include "file/unix/directory_watcher_support.h"
#include "support/files.h"

namespace {

using Testing::RecordingCallback;
using Testing::Reports;

// Long enough for the watcher's first look at a new watch and the next one,
// which must both stay quiet.
constexpr uint32_t kQuietMs = 1500;
// Generous: a change is seen within about a second.
constexpr uint32_t kReportMs = 20000;

class DirectoryWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    watched_ = scratch_.path();
  }

  // A callback whose creator's reference the caller hands on.
  notification_callback* NewCallback() { return new RecordingCallback(reports_); }

  // Watches `directory` with a new callback whose only reference the watch
  // holds, and waits out the first looks, which find nothing to report. The
  // directory is not touched afterwards: a callback may own it from then on.
  void WatchQuietly(posix_dir& directory) {
    notification_callback* callback = NewCallback();
    directory.EnableNotification(callback);
    callback->Release();
    ASSERT_FALSE(reports_->arrived.Wait(kQuietMs)) << "the state found at the start was reported";
  }

  // A change whose modification time no earlier one had, whatever the
  // granularity of the file system's clock.
  void SetModificationTime(int64_t seconds) {
    timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, watched_.c_str(), times, 0), 0);
  }

  Testing::ScratchDir scratch_;
  std::string watched_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

TEST_F(DirectoryWatcherTest, ReportsTheFirstChangeOnceAndOnePendingChangePerReArm) {
  posix_dir directory(watched_);
  WatchQuietly(directory);

  ASSERT_EQ(mkdir((watched_ + "/new").c_str(), 0755), 0);
  ASSERT_TRUE(reports_->arrived.Wait(kReportMs));
  ASSERT_EQ(reports_->Log().size(), 1u);
  EXPECT_EQ(reports_->Log()[0].path, watched_ + "/");

  // Not re-armed: two more changes go unreported for now...
  SetModificationTime(1000000000);
  SetModificationTime(1000000001);
  EXPECT_FALSE(reports_->arrived.Wait(kQuietMs));
  // ...and make one report once it is.
  directory.ResumeNotification();
  ASSERT_TRUE(reports_->arrived.Wait(kReportMs));
  EXPECT_EQ(reports_->count.load(), 2);
  // Re-arming a watch that is armed changes nothing.
  directory.ResumeNotification();
  directory.ResumeNotification();
  EXPECT_TRUE(directory.TakeError().Succeeded());
}

TEST_F(DirectoryWatcherTest, ReportsDisappearanceAndReappearanceReArmedFromTheCallback) {
  watched_ += "/sub";
  ASSERT_EQ(mkdir(watched_.c_str(), 0755), 0);
  // The directory handed to the callback shares the watch of the one that
  // enabled it.
  reports_->during = [](i_dir* changed) { changed->ResumeNotification(); };
  posix_dir directory(watched_);
  WatchQuietly(directory);

  ASSERT_EQ(rmdir(watched_.c_str()), 0);
  ASSERT_TRUE(reports_->arrived.Wait(kReportMs));
  ASSERT_EQ(mkdir(watched_.c_str(), 0755), 0);
  ASSERT_TRUE(reports_->arrived.Wait(kReportMs));

  auto log = reports_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].existed);
  EXPECT_TRUE(log[1].existed);
  EXPECT_EQ(log[1].path, watched_ + "/");
}

// The report in progress finishes on the directory it was handed, and the
// watch with its callback goes when the last of the two directories does.
TEST_F(DirectoryWatcherTest, EndingTheWatchFromInsideTheCallbackIsSafe) {
  enum class Ending { kDeleteEnablingDirectory, kDisableThroughChangedDirectory };
  for (Ending ending : {Ending::kDeleteEnablingDirectory, Ending::kDisableThroughChangedDirectory}) {
    SCOPED_TRACE(static_cast<int>(ending));
    reports_ = std::make_shared<Reports>();
    auto* directory = new posix_dir(watched_);
    reports_->during = [directory, ending](i_dir* changed) {
      if (ending == Ending::kDeleteEnablingDirectory) {
        delete directory;
        changed->ResumeNotification();
      } else {
        changed->EnableNotification(nullptr);
        changed->ResumeNotification();
      }
      EXPECT_NE(changed->GetFullPath(), nullptr);
      EXPECT_TRUE(changed->TakeError().Succeeded());
    };
    WatchQuietly(*directory);

    SetModificationTime(1000000000 + static_cast<int>(ending));
    ASSERT_TRUE(reports_->arrived.Wait(kReportMs));
    if (ending == Ending::kDisableThroughChangedDirectory) {
      EXPECT_FALSE(reports_->released.Wait(0)) << "the enabling directory still watches";
      delete directory;
    }
    EXPECT_TRUE(reports_->released.Wait(kReportMs));
    EXPECT_EQ(reports_->count.load(), 1);
  }
}

TEST_F(DirectoryWatcherTest, ACallbackIsHeldOnceAndReleasedWhenReplacedOrDisabled) {
  auto first = std::make_shared<Reports>();
  auto second = std::make_shared<Reports>();
  notification_callback* replaced = new RecordingCallback(first);
  notification_callback* kept = new RecordingCallback(second);
  auto directory = std::make_unique<posix_dir>(watched_);

  // Enabling and disabling clear an earlier failure.
  directory->Remove(u"missing");
  ASSERT_EQ(directory->TakeError().Code(), 0x40011u);
  directory->Remove(u"missing");
  directory->EnableNotification(replaced);
  EXPECT_TRUE(directory->TakeError().Succeeded());
  replaced->Release();
  EXPECT_FALSE(first->released.Wait(0));

  directory->EnableNotification(kept);
  EXPECT_TRUE(first->released.Wait(0)) << "the replaced callback is still held";
  // The same callback again, while the watch holds its only reference.
  kept->Release();
  directory->EnableNotification(kept);
  EXPECT_FALSE(second->released.Wait(0));

  directory->Remove(u"missing");
  directory->EnableNotification(nullptr);
  EXPECT_TRUE(directory->TakeError().Succeeded());
  EXPECT_TRUE(second->released.Wait(0));
  // Without a watch, neither disabling nor re-arming does anything.
  directory->EnableNotification(nullptr);
  directory->ResumeNotification();
  EXPECT_TRUE(directory->TakeError().Succeeded());

  // Destroying a watching directory releases its callback.
  auto third = std::make_shared<Reports>();
  notification_callback* destroyed = new RecordingCallback(third);
  directory->EnableNotification(destroyed);
  destroyed->Release();
  directory.reset();
  EXPECT_TRUE(third->released.Wait(0));
}

}  // namespace
