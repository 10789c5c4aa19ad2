// Test helpers that ask the kernel about this process's threads, and poke a
// thread with signals while it blocks.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"

namespace TestProbe {

// Entries of /proc/self/task: the process's live threads.
inline int CountThreads() { return Testing::CountEntries("/proc/self/task"); }

// A thread leaves /proc/self/task a moment after it has been joined, so
// counts are awaited rather than read once. Gives the last count seen.
inline int AwaitThreadCount(int expected) {
  int count = CountThreads();
  for (int i = 0; i < 3000 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = CountThreads();
  }
  return count;
}

// The count before a test starts threads of its own. Some runtimes (the
// thread sanitizer's) start a helper thread along with the process's first
// new thread; one thread started here, and awaited until the kernel has let
// it go, makes sure that helper already runs.
inline int BaselineThreadCount() {
  pid_t tid = 0;
  std::thread([&] { tid = gettid(); }).join();
  std::string entry = "/proc/self/task/" + std::to_string(tid);
  for (int i = 0; i < 3000 && access(entry.c_str(), F_OK) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return CountThreads();
}

// While it lives, every thread started with default attributes fails to
// start (EAGAIN): a stack larger than the address space cannot be mapped.
// Ok() is false when the default could not be changed.
class UnstartableThreads {
 public:
  UnstartableThreads() {
    pthread_attr_init(&huge_);
    savedOk_ = pthread_getattr_default_np(&saved_) == 0;
    ok_ = savedOk_ && pthread_attr_setstacksize(&huge_, size_t{1} << 47) == 0 &&
          pthread_setattr_default_np(&huge_) == 0;
  }
  ~UnstartableThreads() {
    if (savedOk_) {
      pthread_setattr_default_np(&saved_);
      pthread_attr_destroy(&saved_);
    }
    pthread_attr_destroy(&huge_);
  }
  UnstartableThreads(const UnstartableThreads&) = delete;
  UnstartableThreads& operator=(const UnstartableThreads&) = delete;

  bool Ok() const { return ok_; }

 private:
  pthread_attr_t saved_;
  pthread_attr_t huge_;
  bool savedOk_ = false;
  bool ok_ = false;
};

// The calling thread's blocked-signal mask as the kernel reports it.
inline uint64_t BlockedSignals() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

inline std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// Sends SIGUSR1 to `target` every few milliseconds for its lifetime. The
// handler is installed without SA_RESTART, so blocking calls in the target
// see EINTR. It stays installed afterwards: a signal still in flight must
// not meet the default action, which ends the process.
class SignalPoker {
 public:
  explicit SignalPoker(pthread_t target) {
    struct sigaction action {};
    action.sa_handler = [](int) { Deliveries().fetch_add(1); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    Deliveries() = 0;
    // At least one signal, even when a loaded machine first runs the poker
    // after the target has finished waiting.
    poker_ = std::thread([this, target] {
      do {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      } while (!stop_.load());
    });
  }
  ~SignalPoker() {
    stop_ = true;
    poker_.join();
  }
  static std::atomic<int>& Deliveries() {
    static std::atomic<int> deliveries{0};
    return deliveries;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread poker_;
};

}  // namespace TestProbe
