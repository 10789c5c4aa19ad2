// A Python scripted server as a child process: it listens on a free port of
// 127.0.0.1, prints that port as its first line, and is stopped by its PID.
// Its standard input is a pipe only this process writes to, so it also ends
// when this process dies without running the destructor (an abort, a kill):
// a server left behind would hold the test's output open and keep ctest
// waiting until the test's timeout.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Testing {

class ScriptedServerProcess {
 public:
  // `script` is relative to the source tree; `arguments` follow it.
  explicit ScriptedServerProcess(const std::string& script, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"python3", std::string(QEL_TEST_SOURCE_DIR) + "/" + script});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start the scripted server";
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    lifeline_ = in[1];
    FILE* stream = fdopen(out[0], "r");
    if (stream && fscanf(stream, "%d", &port_) != 1) ADD_FAILURE() << "the scripted server gave no port";
    if (stream) fclose(stream);
  }

  ~ScriptedServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (lifeline_ >= 0) close(lifeline_);
  }

  ScriptedServerProcess(const ScriptedServerProcess&) = delete;
  ScriptedServerProcess& operator=(const ScriptedServerProcess&) = delete;

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int lifeline_ = -1;  // the write end of the server's standard input
};

}  // namespace Testing
