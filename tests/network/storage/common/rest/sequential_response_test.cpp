#include "core/network/storage/common/rest/sequential_response.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"

namespace Network::Storage {
namespace {

QEL_ERROR_SOURCE_UNIT("tests/network/storage/common/rest/sequential_response_test");

void Put(SequentialResponse& response, const std::string& piece) {
  size_t done = 0;
  response.Write(piece.data(), piece.size(), done);
  EXPECT_EQ(done, piece.size());
}

std::string Take(SequentialResponse& response, size_t length) {
  std::string out(length, '#');
  response.AppendBuffer(out.data(), length);
  return out;
}

TEST(SequentialResponseTest, ReadsAcrossPiecesUpToTheExpectedSize) {
  struct Case {
    uint64_t expected;
    std::vector<std::string> pieces;
    std::vector<size_t> reads;
    std::vector<std::string> results;
    uint64_t position;
  };
  const Case cases[] = {
      // Pieces of 5 and 3 for 8 expected bytes: one read takes both.
      {8, {"abcde", "fgh"}, {8}, {"abcdefgh"}, 8},
      // Queued pieces are taken without waiting for another write.
      {6, {"ab", "cd", "ef"}, {6}, {"abcdef"}, 6},
      // A read smaller than the piece leaves the rest queued for the next.
      {10, {"0123456789"}, {4, 6}, {"0123", "456789"}, 10},
      // A read longer than what remains of the range stops at its end.
      {3, {"abc"}, {5}, {"abc##"}, 3},
  };
  for (const Case& c : cases) {
    SequentialResponse response(c.expected);
    for (const std::string& piece : c.pieces) Put(response, piece);
    for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(Take(response, c.reads[i]), c.results[i]);
    EXPECT_EQ(response.GetPosition(), c.position);
    EXPECT_TRUE(response.GetError().Succeeded());
    EXPECT_EQ(response.GetSize(), 0u);
    EXPECT_EQ(response.GetBody(), "");
  }
}

// The code of the error `piece` throws, 0 when it was queued.
uint32_t WriteCode(SequentialResponse& response, const std::string& piece) {
  size_t done = 7;
  try {
    response.Write(piece.data(), piece.size(), done);
  } catch (const Common::Error& error) {
    return error.Code();
  }
  return 0;
}

// A piece that would take the body past the range is refused whole, before
// the reader could take any of it: the queue never holds more than the
// range, and the answer is not tried again.
TEST(SequentialResponseTest, BytesPastTheExpectedSizeAreRefusedAsCorrupt) {
  struct Case {
    std::vector<std::string> queued;
    std::string refused;
  };
  const Case cases[] = {
      {{"abcde", "fgh"}, "i"},  // one byte past the end
      {{"abcde"}, "fghi"},      // a piece across the end
      {{}, "abcdefghi"},        // the first piece already too long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    SequentialResponse response(8);
    std::string queued;
    for (const std::string& piece : c.queued) {
      Put(response, piece);
      queued += piece;
    }
    EXPECT_EQ(WriteCode(response, c.refused), 0x4000du);
    EXPECT_EQ(response.GetError().Code(), 0x4000du);
    EXPECT_FALSE(response.Restart());
    // The transfer ends with the refusal as its outcome.
    response.Finish(response.GetError());
    EXPECT_EQ(Take(response, 9), queued + std::string(9 - queued.size(), '#'));
    EXPECT_EQ(response.GetPosition(), queued.size());
  }
  // The transfer's own outcome replaces the refusal.
  SequentialResponse response(1);
  EXPECT_EQ(WriteCode(response, "ab"), 0x4000du);
  Common::Error failed(0x2260017, QEL_LOCATION);
  response.Finish(failed);
  EXPECT_EQ(response.GetError(), failed);
}

// Once the reader wants nothing more, the next piece ends the transfer, and
// a further read returns at once without waiting for the finish.
TEST(SequentialResponseTest, AReaderThatIsDoneEndsTheTransfer) {
  struct Case {
    const char* what;
    bool stops;
    std::string taken;
  };
  const Case cases[] = {{"has all it expects", false, "abcd"}, {"stopped reading", true, "ab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SequentialResponse response(4);
    Put(response, "abcd");
    EXPECT_EQ(Take(response, c.stops ? 2 : 4), c.taken);
    if (c.stops) response.StopReading();
    EXPECT_EQ(WriteCode(response, "e"), 0x4000fu);
    EXPECT_EQ(Take(response, 2), "##");
    EXPECT_EQ(response.GetPosition(), c.taken.size());
    EXPECT_FALSE(response.IsFinished());
  }
}

// The writer never waits for the reader: a whole range queues on the
// writer's own thread, with no reader at all, and reads back in order. A
// range the queue could not hold is refused at once.
TEST(SequentialResponseTest, AWholeRangeQueuesWithoutAReader) {
  constexpr uint64_t kRange = SequentialResponse::kMaxQueuedBytes;
  SequentialResponse response(kRange);
  std::string body(kRange, '\0');
  for (uint64_t i = 0; i < kRange; ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  constexpr size_t kPiece = 16384;  // what libcurl hands over at a time
  for (size_t at = 0; at < body.size(); at += kPiece) Put(response, body.substr(at, kPiece));
  response.Finish(Common::kNoError);
  EXPECT_TRUE(Take(response, kRange) == body);
  EXPECT_EQ(response.GetPosition(), kRange);

  try {
    SequentialResponse tooLong(kRange + 1);
    ADD_FAILURE() << "a range longer than the queue was taken";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0xcu);
  }
}

TEST(SequentialResponseTest, AfterFinishReadsReturnAtOnceAsOftenAsAsked) {
  SequentialResponse response(100);
  Put(response, "ab");
  response.LeaveSpace(2);
  response.Finish(Common::kNoError);
  EXPECT_TRUE(response.IsFinished());
  EXPECT_EQ(Take(response, 6), std::string("ab\0\0##", 6));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Take(response, 4), "####");
  EXPECT_EQ(response.GetPosition(), 4u);
  EXPECT_TRUE(response.GetError().Succeeded());
}

TEST(SequentialResponseTest, RestartIsRefusedOnceTheReaderTookBytes) {
  SequentialResponse response(8);
  Put(response, "<Error/>");
  EXPECT_TRUE(response.Restart());
  Put(response, "abcd");
  EXPECT_EQ(Take(response, 2), "ab");
  EXPECT_FALSE(response.Restart());
  EXPECT_EQ(Take(response, 2), "cd");
}

TEST(SequentialResponseTest, A404BodyIsNotTaken) {
  SequentialResponse response(8);
  response.SetStatus(404);
  size_t done = 7;
  response.Write("NoSuchKey", 9, done);
  EXPECT_EQ(done, 0u);
  response.Finish(Common::kNoError);
  EXPECT_EQ(Take(response, 2), "##");
}

TEST(SequentialResponseTest, AReaderWaitsForPiecesWrittenOnAnotherThread) {
  const std::string body = "The quick brown fox jumps over the lazy dog!!!!!";  // 48 bytes
  SequentialResponse response(body.size());
  std::thread writer([&] {
    for (char c : body) Put(response, std::string(1, c));
    response.Finish(Common::kNoError);
  });
  // Each read blocks until its 8 bytes have arrived one at a time.
  std::string got;
  for (size_t i = 0; i < body.size() / 8; ++i) got += Take(response, 8);
  writer.join();
  EXPECT_EQ(got, body);
  EXPECT_EQ(response.GetPosition(), body.size());
  EXPECT_TRUE(response.GetError().Succeeded());
}

}  // namespace
}  // namespace Network::Storage
