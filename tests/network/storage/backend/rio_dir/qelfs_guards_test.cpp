// The per-name guards of a mount as a many-threaded host meets them: a call
// posted while other host threads keep calling on its names answers while
// they still do. A call that takes two names, or a folder, waits only for
// the calls that came before it, never for the stream that follows.
#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

// Long enough for any call under a sanitizer on a busy machine; only says
// that the posted call answered while the streams ran.
constexpr uint32_t kAnsweredWhileStreamingMs = 60000;

// Host threads that each call `call` over and over until stopped, and
// count the calls that answered with a status `call` did not accept.
class Streams {
 public:
  // `call(name)` makes one call on `name` and tells whether its answer is
  // one the stream expects.
  Streams(const std::vector<std::string>& names, int threadsPerName, std::function<bool(const std::string&)> call)
      : call_(std::move(call)) {
    for (const std::string& name : names) {
      for (int t = 0; t < threadsPerName; ++t) threads_.emplace_back([this, name] { Run(name); });
    }
  }
  ~Streams() { Stop(); }

  // Waits until every thread has had a call answered.
  void AwaitFirstAnswers() {
    while (started_.load() < static_cast<int>(threads_.size())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  int Unexpected() const { return unexpected_; }

 private:
  void Run(const std::string& name) {
    bool first = true;
    while (!stop_) {
      if (!call_(name)) ++unexpected_;
      if (first) ++started_;
      first = false;
    }
  }

  const std::function<bool(const std::string&)> call_;
  std::atomic<bool> stop_{false};
  std::atomic<int> started_{0};
  std::atomic<int> unexpected_{0};
  std::vector<std::thread> threads_;
};

class QelfsGuardsTest : public QelfsS3Test {
 protected:
  using Post = std::function<void(Answer&)>;

  // Starts `streams`, posts `post` once every stream has answered, and
  // gives the posted call's status, -2 when it did not answer while the
  // streams ran. The streams end either way, and the posted call is then
  // still awaited, so that no answer outlives the test.
  int PostWhileStreaming(Streams& streams, const Post& post) {
    streams.AwaitFirstAnswers();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Answer answer;
    post(answer);
    const bool answered = answer.answered.Wait(kAnsweredWhileStreamingMs);
    streams.Stop();
    if (!answered) {
      Await(answer);
      return -2;
    }
    return answer.status;
  }

  // Opens `name`, creating it when missing, and closes it again.
  bool CreatingOpen(const qelfs_mount_t& m, const std::string& name) {
    uint64_t fh = 0;
    if (Call(m, m.ops->open, name.c_str(), uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &fh) != 0) return false;
    return Call(m, m.ops->close, fh) == 0;
  }
  bool Unlink(const qelfs_mount_t& m, const std::string& name) {
    const int status = Call(m, m.ops->unlink, name.c_str());
    return status == 0 || status == QELFS_E_NOT_FOUND;
  }
  bool Stat(const qelfs_mount_t& m, const std::string& name) {
    qelfs_stat_t st{};
    const int status = Call(m, m.ops->stat, name.c_str(), &st);
    return status == 0 || status == QELFS_E_NOT_FOUND;
  }
};

// A rename or rename_safe of a to b, posted while host threads keep
// creating-opening, unlinking or stating a and b, answers while they go
// on. Before, a call on two names waited for a moment when neither was
// guarded, which a stream of creating opens or unlinks never left.
TEST_F(QelfsGuardsTest, ACallOnTwoNamesAnswersWhileStreamsRunOnBoth) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::function<bool(const std::string&)> creatingOpen = [&](const std::string& name) {
    return CreatingOpen(m, name);
  };
  const std::function<bool(const std::string&)> unlink = [&](const std::string& name) { return Unlink(m, name); };
  const std::function<bool(const std::string&)> stat = [&](const std::string& name) { return Stat(m, name); };
  const struct {
    const char* stream;
    const std::function<bool(const std::string&)>& call;
    int threadsPerName;
  } streams[] = {
      {"creating opens", creatingOpen, 2},
      {"creating opens", creatingOpen, 4},
      {"unlinks", unlink, 2},
      {"stats", stat, 2},
  };
  const struct {
    const char* name;
    decltype(ops.rename) call;
  } posts[] = {{"rename", ops.rename}, {"rename_safe", ops.rename_safe}};
  for (const auto& post : posts) {
    for (const auto& stream : streams) {
      SCOPED_TRACE(std::string(post.name) + " against " + std::to_string(stream.threadsPerName) +
                   " threads a name of " + stream.stream);
      ASSERT_EQ(WriteFile(m, "a", "a"), 0);
      Streams running({"a", "b"}, stream.threadsPerName, stream.call);
      const int status = PostWhileStreaming(running, [&](Answer& answer) {
        post.call(m.handle, "a", "b", HostCallback, &answer);
      });
      EXPECT_TRUE(status == 0 || status == QELFS_E_FILE_OPEN || status == QELFS_E_NOT_FOUND ||
                  status == QELFS_E_EXISTS)
          << (status == -2 ? "no answer while the streams ran" : "status " + std::to_string(status));
      EXPECT_EQ(running.Unexpected(), 0);
      for (const char* name : {"a", "b"}) EXPECT_TRUE(Unlink(m, name)) << name;
    }
  }
  EXPECT_EQ(Unmount(&m), 0);
}

// Folder guards are served in turn too: a creation in a folder answers
// while host threads keep removing the folder (and making it again), and
// an rmdir answers while host threads keep creating names in the folder.
TEST_F(QelfsGuardsTest, AFolderGuardIsServedWhileStreamsRunOnTheFolder) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  for (int threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads of rmdirs, a creation posted");
    ASSERT_EQ(Call(m, ops.mkdir, "d"), 0);
    Streams removing({"d"}, threads, [&](const std::string& name) {
      const int made = Call(m, ops.mkdir, name.c_str());
      const int removed = Call(m, ops.rmdir, name.c_str());
      return made != -2 && removed != -2;
    });
    uint64_t fh = 0;
    const int status = PostWhileStreaming(removing, [&](Answer& answer) {
      ops.open(m.handle, "d/f", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &fh, HostCallback, &answer);
    });
    EXPECT_NE(status, -2) << "no answer while the streams ran";
    if (status == 0) {
      EXPECT_EQ(Call(m, ops.close, fh), 0);
      EXPECT_EQ(Call(m, ops.unlink, "d/f"), 0);
    }
    EXPECT_EQ(removing.Unexpected(), 0);
    const int removed = Call(m, ops.rmdir, "d");
    EXPECT_TRUE(removed == 0 || removed == QELFS_E_NOT_FOUND) << removed;
  }
  for (int threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads a name of creations, an rmdir posted");
    ASSERT_EQ(Call(m, ops.mkdir, "d"), 0);
    Streams creating({"d/x", "d/y"}, threads, [&](const std::string& name) { return CreatingOpen(m, name); });
    const int status = PostWhileStreaming(creating, [&](Answer& answer) {
      ops.rmdir(m.handle, "d", HostCallback, &answer);
    });
    EXPECT_NE(status, -2) << "no answer while the streams ran";
    EXPECT_NE(status, 0) << "the folder held files";
    EXPECT_EQ(creating.Unexpected(), 0);
    for (const char* name : {"d/x", "d/y"}) EXPECT_EQ(Call(m, ops.unlink, name), 0) << name;
    EXPECT_EQ(Call(m, ops.rmdir, "d"), 0);
  }
  EXPECT_EQ(Unmount(&m), 0);
}

}  // namespace
