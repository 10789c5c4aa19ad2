// The client of the local S3 server that is independent of the library under
// test (support/s3_independent.py, over botocore), as one child process for
// the whole test program: starting Python costs seconds under sanitizers, a
// request over its pipes a few milliseconds.
//
//   Testing::S3Independent::Answer a =
//       Testing::S3Independent::Call(server, {"list-objects", "bucket"});
//   // a.status: the command's status (0: success); a.output: what it printed
//
// Thread-safe: calls are served one at a time. The child starts on the first
// call, starts again when it died (in a process that forked, too), and ends
// when the program exits.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/s3_server.h"

extern char** environ;

namespace Testing {

class S3Independent {
 public:
  // Where a request goes: copied from an S3Server, which may be gone by the
  // time a request is made.
  struct Target {
    std::string endpoint, region, accessKey, secretKey;
  };
  static Target Of(const S3Server& server) {
    return {server.Endpoint(), server.Region(), server.AccessKey(), server.SecretKey()};
  }

  // status: 0 on success, the command's failure status, or -1 when the
  // child could not be reached at all.
  struct Answer {
    int status = -1;
    std::string output;
  };

  static Answer Call(const S3Server& server, const std::vector<std::string>& command) {
    return Call(Of(server), command);
  }
  static Answer Call(const Target& target, const std::vector<std::string>& command) {
    return Instance().Serve(target, command);
  }

 private:
  static S3Independent& Instance() {
    static S3Independent instance;
    return instance;
  }

  S3Independent() = default;
  ~S3Independent() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == getpid()) Stop();
  }
  S3Independent(const S3Independent&) = delete;
  S3Independent& operator=(const S3Independent&) = delete;

  Answer Serve(const Target& target, const std::vector<std::string>& command) {
    std::string request = std::to_string(4 + command.size()) + "\n";
    for (const std::string* field : {&target.endpoint, &target.region, &target.accessKey,
                                     &target.secretKey})
      Append(request, *field);
    for (const std::string& field : command) Append(request, field);

    std::lock_guard<std::mutex> lock(mutex_);
    // A child inherited through fork() belongs to the parent: leave it be.
    if (pid_ > 0 && owner_ != getpid()) Forget();
    Answer answer;
    // A second try when the child had died since the last call.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (pid_ <= 0 && !Start()) return answer;
      if (WriteAll(request) && ReadAnswer(answer)) return answer;
      Stop();
      answer = Answer();
    }
    return answer;
  }

  static void Append(std::string& request, const std::string& field) {
    request += std::to_string(field.size()) + "\n";
    request += field;
  }

  bool Start() {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string python = "/usr/bin/python3";
    std::string script = QEL_TEST_SOURCE_DIR "/tests/support/s3_independent.py";
    char* argv[] = {python.data(), script.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
      close(toChild[1]);
      close(fromChild[0]);
      return false;
    }
    pid_ = pid;
    owner_ = getpid();
    requests_ = toChild[1];
    answers_ = fromChild[0];
    return true;
  }

  // Closing its input ends the child; wait for it so no zombie stays.
  void Stop() {
    if (pid_ <= 0) return;
    close(requests_);
    close(answers_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  void Forget() {
    close(requests_);
    close(answers_);
    pid_ = -1;
  }

  // A dead child's pipe raises SIGPIPE: held back on this thread and taken
  // away again, so that the write fails with EPIPE and nothing else happens.
  bool WriteAll(const std::string& data) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool written = true;
    for (size_t done = 0; done < data.size() && written;) {
      const ssize_t n = write(requests_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (!(n < 0 && errno == EINTR)) {
        written = false;
      }
    }
    if (!written && !sigismember(&previous, SIGPIPE)) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
  }

  // "<status> <length>\n" and then the bytes.
  bool ReadAnswer(Answer& answer) {
    std::string line;
    for (char c = 0; c != '\n';) {
      if (!ReadExactly(&c, 1)) return false;
      line += c;
    }
    char* end = nullptr;
    const long status = strtol(line.c_str(), &end, 10);
    const unsigned long long length = strtoull(end, &end, 10);
    if (*end != '\n') return false;
    answer.status = static_cast<int>(status);
    answer.output.resize(length);
    return ReadExactly(answer.output.data(), length);
  }

  bool ReadExactly(char* into, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = read(answers_, into + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (!(n < 0 && errno == EINTR)) {
        return false;
      }
    }
    return true;
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  pid_t owner_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

}  // namespace Testing
