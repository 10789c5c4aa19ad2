#include "core/network/curl_client/session_factory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Network::Http::Curl {
namespace {

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }

TEST(SessionFactoryTest, TransfersInARowOnOneThreadReuseTheHandle) {
  std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(60);
  EXPECT_EQ(SessionFactory::GetInstance(5), pool);  // the live pool, whatever the argument
  std::shared_ptr<CURL> first = pool->GetSessionHandle();
  CURL* raw = first.get();
  first.reset();
  EXPECT_EQ(pool->GetPooledCount(), 1u);
  std::shared_ptr<CURL> second = pool->GetSessionHandle();
  EXPECT_EQ(second.get(), raw);
  EXPECT_EQ(pool->GetPooledCount(), 0u);
  // A second handle while the first is out is a different one.
  std::shared_ptr<CURL> third = pool->GetSessionHandle();
  EXPECT_NE(third.get(), raw);
}

TEST(SessionFactoryTest, EachReturnFreesAtMostOneHandleOlderThanTheLimit) {
  std::shared_ptr<SessionFactory> global = SessionFactory::GetInstance(60);
  SessionFactory pool(60, &FakeClock);
  struct Step {
    int64_t now;
    size_t count;
    int64_t oldest;
  };
  // Returns at 0 and 10; at 60 the first is exactly 60 s old, which is not
  // older than the limit; 75 frees the first only, 76 the second.
  const Step steps[] = {{0, 1, 0}, {10, 2, 0}, {60, 3, 0}, {75, 3, 10}, {76, 3, 60}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    fakeNow = step.now;
    pool.ReleaseSessionHandle(curl_easy_init());
    EXPECT_EQ(pool.GetPooledCount(), step.count);
    EXPECT_EQ(pool.GetOldestReturnTime(), step.oldest);
  }
}

TEST(SessionFactoryTest, TheLastHolderEndsThePoolAndANewOneWorks) {
  std::weak_ptr<SessionFactory> ended;
  std::shared_ptr<CURL> outlives;
  {
    std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(60);
    pool->GetSessionHandle().reset();
    outlives = pool->GetSessionHandle();
    ended = pool;
  }
  EXPECT_TRUE(ended.expired());
  // Returned with no pool alive: a pool is made for the return and ends at
  // once, freeing the handle (the leak checker sees the rest).
  outlives.reset();
  std::shared_ptr<SessionFactory> again = SessionFactory::GetInstance(60);
  std::shared_ptr<CURL> handle = again->GetSessionHandle();
  EXPECT_EQ(curl_easy_setopt(handle.get(), CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
}

TEST(SessionFactoryTest, ThreadsShareThePoolWhileItComesAndGoes) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        std::shared_ptr<SessionFactory> pool = SessionFactory::GetInstance(60);
        std::shared_ptr<CURL> handle = pool->GetSessionHandle();
        ASSERT_NE(handle, nullptr);
        // Dropping the pool before the handle leaves the return to whatever
        // pool lives then.
        if (i % 2) pool.reset();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace Network::Http::Curl
