// A server that answers with gigabytes where a page, an error document or a
// small range was asked for: the body ends the request with an error, and
// the process's peak memory shows that nothing grew with it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/sequential_response.h"
#include "support/peak_memory.h"
#include "tests/network/storage/common/rest/rest_test_support.h"

namespace Network::Storage {
namespace {

// 1 GiB: what an unbounded receiver would keep is far above kGrowthBound.
const std::string kHuge = "b" + std::to_string(uint64_t{1} << 30);
constexpr uint64_t kGrowthBound = uint64_t{256} << 20;

class ResponseLimitsTest : public ::testing::Test {
 protected:
  ResponseLimitsTest()
      : context_(Testing::MakeContext(server_.Host(), std::make_shared<Testing::CountingAccountLogic>())) {}

  // The code ThrowIfError gives, with the peak memory's growth checked.
  uint32_t Outcome(Request& request) {
    const uint64_t before = ::Testing::PeakResidentBytes();
    request.SetRetryWait([](uint32_t) {});
    request.Execute();
    EXPECT_LT(::Testing::PeakResidentBytes() - before, kGrowthBound);
    try {
      ThrowIfError(request, Common::ErrorLocation{});
    } catch (const Common::Error& error) {
      return error.Code();
    }
    return 0;
  }

  Testing::ScriptedRestServer server_;
  std::shared_ptr<ConnectionContext> context_;
};

TEST_F(ResponseLimitsTest, KeptBodiesAreCapped) {
  // A listing page and an error document, kept whole by their receiver.
  for (const char* status : {"200", "403"}) {
    SCOPED_TRACE(status);
    RequestGet page(*context_, "/" + std::string(status) + kHuge + "/bucket",
                    std::make_shared<ResponseToSelfBufferReceiver>());
    EXPECT_EQ(Outcome(page), 0x4000du);
  }
  // A ranged read of 4 KiB into the caller's buffer.
  std::vector<char> buffer(4096);
  auto receiver = std::make_shared<ResponseToExternalBufferReceiver>(buffer.data(), buffer.size());
  RequestGet range(*context_, "/206" + kHuge + "/object", receiver);
  EXPECT_EQ(Outcome(range), 0x4000du);
  EXPECT_EQ(receiver->GetSize(), buffer.size());

  // What fits under the cap is kept as before.
  RequestGet fits(*context_, "/200b1000000/bucket", std::make_shared<ResponseToSelfBufferReceiver>());
  EXPECT_EQ(Outcome(fits), 0u);
  EXPECT_EQ(fits.GetReceiver().GetSize(), 1000000u);
}

// The read-ahead's response keeps no more than the range it asked for,
// with or without a reader taking bytes meanwhile: the piece that would run
// past it ends the transfer as corrupt, and what came before it is left for
// the reader. A reader gone before the body came ends it at the first piece.
TEST_F(ResponseLimitsTest, AStreamingResponseKeepsNoMoreThanItsRange) {
  constexpr uint64_t kRange = SequentialResponse::kMaxQueuedBytes;
  constexpr uint64_t kPiece = CURL_MAX_WRITE_SIZE;  // the most libcurl hands over at once
  struct Case {
    const char* what;
    uint64_t readsMeanwhile;
    bool gone;
    uint32_t code;
  } cases[] = {{"no reader yet", 0, false, 0x4000d},
               {"a reader taking 1 MiB", 1 << 20, false, 0x4000d},
               {"reader gone", 0, true, 0x4000f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto response = std::make_shared<SequentialResponse>(kRange);
    if (c.gone) response->StopReading();
    RequestGet request(*context_, "/200" + kHuge + "/object", response);
    std::vector<char> bytes(kRange);
    std::thread reader([&] { response->AppendBuffer(bytes.data(), c.readsMeanwhile); });
    const uint32_t code = Outcome(request);
    reader.join();
    response->Finish(request.GetTransportError());
    EXPECT_EQ(code, c.code);
    const uint64_t taken = response->GetPosition();
    response->AppendBuffer(bytes.data() + taken, kRange - taken);
    const uint64_t delivered = response->GetPosition();
    if (c.gone) {
      EXPECT_EQ(delivered, 0u);
    } else {
      EXPECT_LE(delivered, kRange);
      EXPECT_GT(delivered, kRange - kPiece);
    }
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + delivered, 'e'), static_cast<ptrdiff_t>(delivered));
  }
}

}  // namespace
}  // namespace Network::Storage
