// A process that ends while its mount is busy ends with its own status:
// tests/abi/busy_exit_host.c, spawned against the local S3 server, exits
// with 7 by returning from main or from a completion callback, at moments
// spread over the first half second of its calls.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/storage/s3/client/s3_test_support.h"
#include "support/files.h"
#include "support/s3_server.h"

namespace {

// The environment of the spawned hosts: without the leak check, which would
// run while the host's threads are still inside the library.
std::vector<std::string> HostEnvironment() {
  std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  for (char** variable = environ; *variable; ++variable) {
    if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) environment.emplace_back(*variable);
  }
  return environment;
}

// The wait status of the program arguments[0] run with `arguments`, its
// output going to the file `output`; -1 when it did not run.
int Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const std::string& output) {
  std::vector<char*> argv, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(child, &status, 0) == child ? status : -1;
}

// The first line of a sanitizer's report in `output`; empty when none. A
// report may lose its race with the exit and leave the status alone, as
// when a library thread uses a static that the exit handlers destroyed.
std::string SanitizerReport(const std::string& output) {
  for (const char* mark : {"runtime error:", "Sanitizer:"}) {
    const size_t at = output.find(mark);
    if (at == std::string::npos) continue;
    const size_t newline = output.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return output.substr(begin, output.find('\n', at) - begin);
  }
  return "";
}

TEST(QelfsExitTest, TheProcessEndsWithItsOwnStatusWhileItsMountIsBusy) {
  Testing::S3Server server;
  if (!server.Available()) GTEST_SKIP() << "no S3 server: " << server.Why();
  Testing::ScratchDir scratch;
  const std::string bucket = Network::Storage::S3::Testing::RandomBucketName("qel-exit-");
  const size_t colon = server.Endpoint().rfind(':');
  const std::vector<std::string> environment = HostEnvironment();

  int round = 0;
  for (const char* mode : {"return", "callback"}) {
    for (int step = 0; step <= 10; ++step, ++round) {
      const std::string delay = std::to_string(step * 0.05);
      SCOPED_TRACE(std::string(mode) + " after " + delay + " s");
      // A home and a lock folder of its own for each run, so that no run
      // meets what an earlier one left behind when it ended mid-call.
      const std::string run = "run" + std::to_string(round);
      const std::string settings = scratch / (run + ".xml");
      Testing::WriteWhole(
          settings,
          "<S3Settings><Flavour>amz-v4-h</Flavour><Endpoint><Server>" + server.Endpoint().substr(0, colon) +
              "</Server><Port>" + server.Endpoint().substr(colon + 1) + "</Port><Account>" + server.AccessKey() +
              "</Account><AccessKey>" + server.SecretKey() + "</AccessKey><Region>" + server.Region() +
              "</Region></Endpoint><UserSettings><HomePath>/" + bucket + "/" + run +
              "</HomePath><ChunkStoragePath>/" + bucket + "-chunks/sets</ChunkStoragePath></UserSettings>"
              "<ClientSettings><FileChunkSize>65536</FileChunkSize></ClientSettings><LockStorageDirectory>" +
              (scratch / (run + "-locks")) + "</LockStorageDirectory></S3Settings>");
      const std::string output = scratch / (run + ".out");
      const int status = Spawn({QEL_BUSY_EXIT_HOST, QEL_SHARED_LIBRARY, settings, delay, mode}, environment, output);
      ASSERT_NE(status, -1) << "the host did not run";
      EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 7);
      }
      EXPECT_EQ(SanitizerReport(Testing::ReadWhole(output)), "");
    }
  }
}

}  // namespace
