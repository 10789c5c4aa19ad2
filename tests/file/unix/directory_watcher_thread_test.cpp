// The watcher's thread is process-wide state, so its life is followed here,
// in a program of its own: from a failed start to the stop at unload.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/thread_probe.h"
#include "core/common/error_codes.h"
#include "core/file/unix/directory_watcher.h"
#include "core/file/unix/posix_dir.h"
#include "file/unix/directory_watcher_support.h"
#include "support/files.h"

namespace {

using Testing::RecordingCallback;
using Testing::Reports;

TEST(DirectoryWatcherThread, StartsWithTheFirstWatchAndStops) {
  int threads = TestProbe::BaselineThreadCount();
  Testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  posix_dir directory(scratch.path());

  auto refused = std::make_shared<Reports>();
  notification_callback* callback = new RecordingCallback(refused);
  {
    TestProbe::UnstartableThreads unstartable;
    ASSERT_TRUE(unstartable.Ok());
    directory.EnableNotification(callback);
  }
  Common::Error error = directory.TakeError();
  EXPECT_EQ(error.Code(), 0x40007u);
  EXPECT_STREQ(error.Location().function, "EnableNotification");
  EXPECT_STREQ(error.GetAnsiParameter("path"), scratch.path().c_str());
  EXPECT_EQ(error.InnerError().Code(), Common::CoreError::kThreadCreate);
  EXPECT_EQ(TestProbe::CountThreads(), threads);
  // Nothing kept the callback, and there is no watch to re-arm or end.
  callback->Release();
  EXPECT_TRUE(refused->released.Wait(0));
  directory.ResumeNotification();
  directory.EnableNotification(nullptr);
  EXPECT_TRUE(directory.TakeError().Succeeded());

  // One thread, however many directories are watched.
  auto reports = std::make_shared<Reports>();
  posix_dir other(scratch.path());
  for (posix_dir* watching : {&directory, &other}) {
    callback = new RecordingCallback(reports);
    watching->EnableNotification(callback);
    callback->Release();
    EXPECT_TRUE(watching->TakeError().Succeeded());
  }
  EXPECT_EQ(TestProbe::AwaitThreadCount(threads + 1), threads + 1);

  // What the library runs when it is unloaded; a second run finds nothing.
  DirectoryWatcher::Stop();
  EXPECT_EQ(TestProbe::AwaitThreadCount(threads), threads);
  DirectoryWatcher::Stop();
  EXPECT_EQ(TestProbe::CountThreads(), threads);
}

}  // namespace
