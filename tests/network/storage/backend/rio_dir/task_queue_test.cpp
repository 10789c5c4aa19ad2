/*
 * Exercises the per-object request queue of the directory backend against a real task manager.
 * Requests reach an object through PushToFileObject, run on workers one at a time, and are
 * answered through a host callback. The queue also refuses work past its limit, turns thrown and
 * returned failures into host statuses, and lets a hold pause starts without dropping requests.
 * TestHandler plays the mount handler, owning the manager and a handle map of ScriptedObject
 * instances. Each request's work is a std::function whose address travels as Pad's uint64_t
 * pointer, while Answer records what its callback saw.
 */
#include "core/network/storage/backend/rio_dir/task_queue.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/event.h"
#include "core/network/storage/backend/rio_dir/file_object.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/backend/rio_dir/qel_task.h"
#include "core/network/storage/backend/rio_dir/request_routing.h"
#include "core/network/storage/common/task.h"

QEL_ERROR_SOURCE_UNIT("tests/network/storage/backend/rio_dir/task_queue_test");

namespace Network::Storage::Backend {
namespace {

// Status the host callback receives when a request names a handle with no open object, as
// HandleThatIsNotOpenIsAnsweredOnAWorker checks.
constexpr uint64_t kNotOpen = 0x40025;

// One host call's answer, as the host's callback sees it.
struct Answer {
  // Set only by HostCallback, after status is stored, so Await reads the status that came with the
  // answer.
  Common::Event answered{true, false};
  // Stays -1 until a callback stores the real status.
  std::atomic<int> status{-1};
  // Lets a test check that each request is answered exactly once.
  std::atomic<int> calls{0};
  // Thread the callback ran on, compared against the test thread to show the answer came from a
  // worker.
  pthread_t thread{};
  std::function<void()> onAnswer;  // runs inside the callback

  // Blocks until the callback has signalled, then returns the status it stored.
  int Await() {
    answered.Wait();
    return status.load();
  }
};

// Matches the callback type that PushToFileObject and PostToMount take; context is the Answer
// passed with the request.
void HostCallback(void* context, int status) {
  auto* answer = static_cast<Answer*>(context);
  answer->thread = pthread_self();
  // Runs before status is stored and the event set, so whatever onAnswer observes is in place by
  // the time Await returns.
  if (answer->onAnswer) answer->onAnswer();
  answer->status = status;
  ++answer->calls;
  answer->answered.Set();
}

// An open object whose requests are the test's own: the work runs through
// Pad, whose argument carries the work to do.
class ScriptedObject final : public FileObject {
 public:
  using Work = std::function<Common::Error()>;
  // The object keeps only a weak reference to the manager; limit is the most requests its queue
  // accepts.
  ScriptedObject(std::weak_ptr<TaskManager> taskManager, uint64_t limit) : FileObject(std::move(taskManager), limit) {}
  // The pointer is a Work* disguised by Request, so the Work must outlive the request that carries
  // it.
  Common::Error Pad(uint64_t* work) override { return (*reinterpret_cast<Work*>(work))(); }
};

// The two things a table entry asks of a mount handler, and one request by
// path.
class TestHandler {
 public:
  // Each handler gets its own manager; its objects see it only through a weak reference.
  TestHandler() : taskManager_(CreateTaskManager()) {}

  TaskManager* GetTaskManager() { return taskManager_.get(); }

  std::shared_ptr<FileObject> GetFileObject(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = objects_.find(handle);
    // An unknown handle yields an object made by MakeInvalidFileObject with kInvalidHandle, never
    // a null pointer.
    if (found == objects_.end()) return MakeInvalidFileObject(Common::MakeError(Common::FileError::kInvalidHandle, QEL_LOCATION));
    return found->second;
  }

  uint64_t Open(uint64_t limit) {
    auto object = std::make_shared<ScriptedObject>(taskManager_, limit);
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the object's own handle; the map's shared_ptr is the one reference a close would
    // expect to remain.
    objects_[object->GetHandle()] = object;
    return object->GetHandle();
  }

  // What a close checks: whether anything besides the handle map holds it.
  long OutsideReferences(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Subtracts the map's own reference, so 0 means nothing but the map holds the object.
    return objects_.at(handle).use_count() - 1;
  }

  Common::Error Unlink(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null path is recorded as "(null)", so the routing test can tell that a null argument
    // arrived as null.
    unlinked_.push_back(path ? path : "(null)");
    return Common::kNoError;
  }

  std::vector<std::string> Unlinked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unlinked_;
  }

  // Drops the handler's reference to the manager; objects hold weak ones, so this can end the
  // manager.
  void Stop() { taskManager_.reset(); }

 private:
  std::shared_ptr<TaskManager> taskManager_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<FileObject>> objects_;
  std::vector<std::string> unlinked_;
};

// Queues `work` on the object behind `handle`, as a table entry would.
void Request(TestHandler& handler, uint64_t handle, ScriptedObject::Work& work, Answer& answer) {
  // Routes through the same entry a table would use: member pointer to Pad, the Work's address as
  // its argument, and the Answer as context. Both must stay alive until answered.
  PushToFileObject(&handler, handle, HostCallback, &answer, &FileObject::Pad,
                   reinterpret_cast<uint64_t*>(&work));
}

TEST(TaskQueueTest, RequestsOfOneObjectRunOneAfterAnotherAndTheNextIsPostedBeforeTheCallback) {
  TestHandler handler;
  uint64_t handle = handler.Open(kUnlimitedTasks);
  Common::Event releaseFirst(true, false);
  Common::Event secondStarted(true, false);
  std::atomic<bool> firstFinished{false};
  std::atomic<bool> secondSawFirstFinished{false};
  std::atomic<bool> secondStartedBeforeFirstAnswer{false};

  ScriptedObject::Work first = [&] {
    releaseFirst.Wait();
    firstFinished = true;
    return Common::kNoError;
  };
  ScriptedObject::Work second = [&] {
    secondSawFirstFinished = firstFinished.load();
    secondStarted.Set();
    return Common::kNoError;
  };
  Answer firstAnswer, secondAnswer;
  // The first callback waits for the second request to start: that can only
  // happen when it was handed to the manager before the callback ran. The
  // bound keeps a wrong order from hanging the test.
  firstAnswer.onAnswer = [&] { secondStartedBeforeFirstAnswer = secondStarted.Wait(60000); };

  // The first request blocks on releaseFirst, so the second is still queued behind it when pushed.
  Request(handler, handle, first, firstAnswer);
  Request(handler, handle, second, secondAnswer);
  releaseFirst.Set();
  EXPECT_EQ(firstAnswer.Await(), 0);
  EXPECT_EQ(secondAnswer.Await(), 0);
  EXPECT_TRUE(secondSawFirstFinished.load());
  EXPECT_TRUE(secondStartedBeforeFirstAnswer.load());
  // Callback counts are read only after the manager is released, so a duplicate answer would show
  // as 2.
  handler.Stop();
  EXPECT_EQ(firstAnswer.calls.load(), 1);
  EXPECT_EQ(secondAnswer.calls.load(), 1);
}

TEST(TaskQueueTest, FullQueueRefusesAndTheQueuedRequestCompletes) {
  TestHandler handler;
  // A limit of 1 counts the running request, so while the first is blocked the second has no room.
  uint64_t handle = handler.Open(1);
  Common::Event releaseFirst(true, false);
  ScriptedObject::Work first = [&] {
    releaseFirst.Wait();
    return Common::kNoError;
  };
  ScriptedObject::Work second = [] { return Common::kNoError; };
  Answer firstAnswer, secondAnswer;
  Request(handler, handle, first, firstAnswer);
  Request(handler, handle, second, secondAnswer);
  // The refusal is answered while the first request still blocks, so refusing does not wait for
  // the queue to drain.
  EXPECT_EQ(secondAnswer.Await(), static_cast<int>(HostError::kQueueFull));
  releaseFirst.Set();
  EXPECT_EQ(firstAnswer.Await(), 0);
}

TEST(TaskQueueTest, PushAtTheLimitNamesTheLimit) {
  auto manager = CreateTaskManager();
  // A limit of 0 refuses even the first push.
  auto queue = TaskQueue::Create(manager, 0);
  Common::Error error = queue->Push(QelTask([] { return Common::kNoError; }, HostCallback, nullptr));
  EXPECT_EQ(error.Code(), HostError::kQueueFull);
  // The error carries the limit as the "TaskLimit" number parameter and no message text.
  EXPECT_EQ(error.GetNumberParameter("TaskLimit"), 0u);
  EXPECT_EQ(error.GetMessage(), u"");
}

// A task manager that cannot take a task, as when memory is exhausted.
class RefusingManager final : public TaskManager {
 public:
  // Both ways of handing over a task throw bad_alloc, so every push to an object using this
  // manager fails to schedule.
  void Post(Task) override { throw std::bad_alloc(); }
  uint64_t Schedule(Task, int64_t, TaskIdSet*) override { throw std::bad_alloc(); }
  uint64_t Cancel(const TaskIdSet&) override { return 0; }
  void SetMaxThreads(uint64_t) override {}
  void RunAllNow() override {}
};

TEST(TaskQueueTest, RequestThatCannotBeScheduledIsRefusedAndMayReleaseItsObject) {
  auto manager = std::make_shared<RefusingManager>();
  auto object = std::make_shared<ScriptedObject>(manager, kUnlimitedTasks);
  // Kept raw because the shared_ptr is moved into the request, which becomes the only owner.
  FileObject* target = object.get();
  std::weak_ptr<FileObject> watch = object;
  // The request holds the only reference, as after a close that raced it:
  // refusing it ends the object, and with it the queue being pushed to.
  QelTask request([object = std::move(object)] { return Common::kNoError; }, HostCallback, nullptr);
  // The bad_alloc from Post comes back as kOutOfMemory, and PushTask returns even though
  // destroying the refused request ends the object it was called on.
  Common::Error refused = target->PushTask(std::move(request));
  EXPECT_EQ(refused.Code(), Common::FileError::kOutOfMemory.code);
  // Refusal destroyed the request, and with it the last reference to the object.
  EXPECT_TRUE(watch.expired());
}

TEST(TaskQueueTest, HandleThatIsNotOpenIsAnsweredOnAWorker) {
  TestHandler handler;
  ScriptedObject::Work never = [] { return Common::kNoError; };
  Answer answer;
  // Handle 12345 was never opened, so the work never runs, yet the callback is still answered.
  Request(handler, 12345, never, answer);
  EXPECT_EQ(answer.Await(), static_cast<int>(kNotOpen));
  // The answer comes from a worker thread, never synchronously on the caller's.
  EXPECT_FALSE(pthread_equal(answer.thread, pthread_self()));
}

TEST(TaskQueueTest, ThrowingRequestIsAnsweredAndTheNextRequestRuns) {
  struct Case {
    const char* name;
    std::function<Common::Error()> work;
    int status;
  };
  // Thrown Common::Error keeps its code, bad_alloc and other exceptions get codes of their own,
  // and a thrown int shares the std::exception code. A returned kNotFound becomes
  // HostError::kNotFound.
  const Case cases[] = {
      {"error", []() -> Common::Error { throw Common::Error(0x40003, QEL_LOCATION); }, 0x40003},
      {"bad_alloc", []() -> Common::Error { throw std::bad_alloc(); }, 0x40006},
      {"std::exception", []() -> Common::Error { throw std::runtime_error("boom"); }, 0x4001f},
      {"int", []() -> Common::Error { throw 42; }, 0x4001f},
      {"returned error", [] { return Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION); },
       static_cast<int>(HostError::kNotFound)},
  };
  TestHandler handler;
  uint64_t handle = handler.Open(kUnlimitedTasks);
  for (const Case& each : cases) {
    ScriptedObject::Work failing = each.work;
    ScriptedObject::Work next = [] { return Common::kNoError; };
    Answer failingAnswer, nextAnswer;
    Request(handler, handle, failing, failingAnswer);
    // Queued behind the failing one on the same object, this shows a throw does not stall the
    // queue.
    Request(handler, handle, next, nextAnswer);
    EXPECT_EQ(failingAnswer.Await(), each.status) << each.name;
    EXPECT_EQ(nextAnswer.Await(), 0) << each.name;
  }
}

TEST(TaskQueueTest, CallbackOfTheLastRequestFindsTheObjectFree) {
  TestHandler handler;
  uint64_t handle = handler.Open(kUnlimitedTasks);
  ScriptedObject::Work work = [] { return Common::kNoError; };
  Answer answer;
  std::atomic<long> outside{-1};
  // Counts references from inside the callback, while the queue's handling of the last request is
  // still in progress.
  answer.onAnswer = [&] { outside = handler.OutsideReferences(handle); };
  Request(handler, handle, work, answer);
  EXPECT_EQ(answer.Await(), 0);
  // Zero means the queue let go of the object before calling back, so a close issued from the
  // callback finds it free.
  EXPECT_EQ(outside.load(), 0);
}

// A held queue still takes requests but starts none of them, not even one
// queued before the hold; the one running when the hold came runs to its
// end. Released, they run in the order they came.
TEST(TaskQueueTest, AHeldQueueStartsNothingUntilReleasedThenKeepsTheOrder) {
  TestHandler handler;
  uint64_t handle = handler.Open(kUnlimitedTasks);
  std::shared_ptr<FileObject> object = handler.GetFileObject(handle);
  Common::Event firstStarted(true, false);
  Common::Event releaseFirst(true, false);
  std::mutex orderMutex;
  std::vector<int> order;
  auto step = [&](int number) {
    return ScriptedObject::Work([&, number] {
      std::lock_guard<std::mutex> lock(orderMutex);
      order.push_back(number);
      return Common::kNoError;
    });
  };
  ScriptedObject::Work first = [&] {
    firstStarted.Set();
    releaseFirst.Wait();
    return step(1)();
  };
  ScriptedObject::Work second = step(2);
  ScriptedObject::Work third = step(3);
  Answer firstAnswer, secondAnswer, thirdAnswer;
  Request(handler, handle, first, firstAnswer);
  // Waits until the first request is running, so the hold arrives mid-request with the second
  // already queued.
  ASSERT_TRUE(firstStarted.Wait(60000));
  Request(handler, handle, second, secondAnswer);
  object->HoldRequests();
  Request(handler, handle, third, thirdAnswer);
  releaseFirst.Set();
  EXPECT_EQ(firstAnswer.Await(), 0) << "the running request ends";
  // A 300 ms wait that times out shows the second request did not start while held.
  EXPECT_FALSE(secondAnswer.answered.Wait(300)) << "a request started while the queue was held";
  object->ReleaseRequests();
  EXPECT_EQ(secondAnswer.Await(), 0);
  EXPECT_EQ(thirdAnswer.Await(), 0);
  // Released requests ran in arrival order, after the one that was running when the hold came.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // Held while idle, the queue keeps a request back until released.
  object->HoldRequests();
  ScriptedObject::Work fourth = step(4);
  Answer fourthAnswer;
  Request(handler, handle, fourth, fourthAnswer);
  EXPECT_FALSE(fourthAnswer.answered.Wait(300));
  object->ReleaseRequests();
  EXPECT_EQ(fourthAnswer.Await(), 0);
  // Drops the test's reference before the manager goes, leaving only the handle map holding the
  // object.
  object.reset();
  handler.Stop();
}

TEST(QelTaskTest, CallReleasesTheBoundArgumentsWhateverTheWorkDoes) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  QelTask task([held]() -> Common::Error { throw 42; }, HostCallback, nullptr);
  // Leaves the task's bound copy as the only owner, so expiry shows Call released it.
  held.reset();
  // The thrown int is caught and reported with the same code a throw of int gets from a request.
  EXPECT_EQ(task.Call().Code(), 0x4001fu);
  EXPECT_TRUE(watch.expired());
  // An emptied work is a usage error, not a crash.
  EXPECT_EQ(task.Call().Code(), 0x4001fu);
}

TEST(RoutingTest, MountRequestGetsItsOwnCopyOfThePath) {
  TestHandler handler;
  char path[] = "dir/file";
  Answer answer, nullAnswer;
  // Only a pointer to the host's buffer is passed; the buffer is overwritten right after posting.
  PostToMount(&handler, HostCallback, &answer, &TestHandler::Unlink, static_cast<const char*>(path));
  // The first unlink still records "dir/file", which shows the request copied the path at post
  // time.
  std::memcpy(path, "XXXXXXXX", 8);  // the host reuses its buffer at once
  PostToMount(&handler, HostCallback, &nullAnswer, &TestHandler::Unlink, static_cast<const char*>(nullptr));
  EXPECT_EQ(answer.Await(), 0);
  EXPECT_EQ(nullAnswer.Await(), 0);
  auto unlinked = handler.Unlinked();
  // Sorted because the two posts may run in either order on the manager's workers.
  std::sort(unlinked.begin(), unlinked.end());
  EXPECT_EQ(unlinked, (std::vector<std::string>{"(null)", "dir/file"}));
}

TEST(FileObjectTest, BaseOperationsAreInvalidUsage) {
  auto manager = CreateTaskManager();
  ScriptedObject object(manager, kUnlimitedTasks);
  uint64_t value = 0;
  // The base Read, Sync and ReadDir all fail with the same code when a subclass does not override
  // them.
  EXPECT_EQ(object.Read(nullptr, 0, 0, &value).Code(), 0x4001fu);
  EXPECT_EQ(object.Sync().Code(), 0x4001fu);
  EXPECT_EQ(object.ReadDir(nullptr).Code(), 0x4001fu);
  // The error's location names the base method that refused.
  EXPECT_STREQ(object.Lock(0).Location().function, "Lock");
  EXPECT_FALSE(object.IsDirectory());
  EXPECT_NE(object.GetHandle(), 0u);
  ScriptedObject later(manager, kUnlimitedTasks);
  // Handles come from a counter that only grows, so a later object always gets a larger one.
  EXPECT_GT(later.GetHandle(), object.GetHandle()) << "handles are never given twice";
}

}  // namespace
}  // namespace Network::Storage::Backend
