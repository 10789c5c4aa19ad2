/*
 * Tests what happens at load time and how module paths are found. Loading and unloading the shared
 * library must start no thread and leave the number of open descriptors unchanged, and the shared
 * success value must read as success. When the core is linked into the program, the module path is
 * the running program's path. A reported path is made absolute and normalised, and a name with no
 * slash resolves to the program's own path.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/thread_probe.h"
#include "core/common/error.h"
#include "core/common/module_path.h"

namespace {

int CountOpenDescriptors() {
  // Listing /proc/self/fd opens one descriptor of its own while it counts, so one is subtracted.
  return Testing::CountEntries("/proc/self/fd") - 1;  // the listing's own
}

TEST(LoadTimeInit, LoadingTheLibraryStartsNoThreadAndOpensNoFile) {
  int threads = TestProbe::CountThreads();
  int descriptors = CountOpenDescriptors();
  // RTLD_LOCAL keeps the library's symbols out of the global scope. Threads and descriptors are
  // counted before the load, after it, and after the unload.
  void* library = dlopen(QEL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(TestProbe::CountThreads(), threads);
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
  EXPECT_NE(dlsym(library, "qelfs_mount"), nullptr);
  EXPECT_EQ(dlclose(library), 0);
  EXPECT_EQ(TestProbe::CountThreads(), threads);
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

TEST(LoadTimeInit, TheSharedSuccessValueIsSuccess) {
  EXPECT_TRUE(Common::kNoError.Succeeded());
  EXPECT_EQ(Common::kNoError.Code(), 0u);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Gives an empty string when the path cannot be resolved.
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

TEST(ModulePath, IsTheRunningProgramWhenTheCoreIsLinkedIn) {
  // Both sides go through realpath, so symlinks and relative forms do not affect the comparison.
  EXPECT_EQ(RealPath(Common::GetModulePath()), RealPath("/proc/self/exe"));
  std::u16string wide = Common::GetModulePathUtf16();
  EXPECT_EQ(wide.size(), Common::GetModulePath().size());
}

TEST(ModulePath, ReportedPathsAreMadeAbsoluteAndClean) {
  char directory[PATH_MAX];
  ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
  std::string working = directory;
  // With the root as working directory, the prefix is left empty, so the result is "/lib.so" and
  // not "//lib.so".
  std::string prefix = working == "/" ? "" : working;
  char executable[PATH_MAX];
  // readlink adds no terminator, so the length it returns is kept for building the expected
  // string.
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable);
  ASSERT_GT(length, 0);
  struct Case {
    const char* reported;
    std::string expected;
  } cases[] = {
      {"/opt/x/lib.so", "/opt/x/lib.so"},
      {"/opt//x/./y/../lib.so", "/opt/x/lib.so"},
      {"/../../lib.so", "/lib.so"},
      {"/a/b/../../..", "/"},
      {"./lib.so", prefix + "/lib.so"},
      {"sub/../lib.so", prefix + "/lib.so"},
      // A name without '/' names no place: the program's own path.
      {"libqel_backend_s3.so", std::string(executable, static_cast<size_t>(length))},
      {"", std::string(executable, static_cast<size_t>(length))},
  };
  for (const Case& c : cases) EXPECT_EQ(Common::ResolveModulePath(c.reported), c.expected) << c.reported;
}

}  // namespace
