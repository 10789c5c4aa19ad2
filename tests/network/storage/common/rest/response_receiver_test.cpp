/*
 * Tests the two ResponseReceiver implementations without any network. The self-buffer receiver
 * keeps the whole body in its own storage. The external-buffer receiver fills the caller's fixed
 * buffer and keeps any excess elsewhere, so GetSize counts only what sits in that buffer while
 * GetBody returns everything. Put drives Write as a transfer would and returns how many bytes the
 * receiver claimed. The tests also cover capped Reserve hints, the 404 and body-check rules that
 * decide whether bytes are taken, and Restart, which drops an attempt so a retry starts empty.
 */
#include "core/network/storage/common/rest/response_receiver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common/error.h"

QEL_ERROR_SOURCE_UNIT("tests/network/storage/common/rest/response_receiver_test");

namespace Network::Storage {
namespace {

size_t Put(ResponseReceiver& receiver, const std::string& piece) {
  // The count starts at a sentinel, so a Write that never sets it shows up as 12345.
  size_t done = 12345;
  receiver.Write(piece.data(), piece.size(), done);
  return done;
}

TEST(ResponseReceiverTest, SelfBufferKeepsTheBody) {
  ResponseToSelfBufferReceiver receiver;
  // Even an empty receiver returns a non-null, NUL-terminated buffer.
  ASSERT_NE(receiver.GetData(), nullptr);
  EXPECT_STREQ(receiver.GetData(), "");
  EXPECT_EQ(receiver.GetSize(), 0u);
  EXPECT_EQ(receiver.GetBody(), "");
  EXPECT_EQ(Put(receiver, "<?xml"), 5u);
  EXPECT_EQ(Put(receiver, " ?>"), 3u);
  // LeaveSpace appends zero bytes that count toward the size: the eight-byte body grows to ten.
  receiver.LeaveSpace(2);
  EXPECT_EQ(receiver.GetBody(), std::string("<?xml ?>\0\0", 10));
  EXPECT_EQ(receiver.Commit(), 10u);
  EXPECT_EQ(receiver.GetPosition(), 10u);
  // Restart empties the buffer and resets the position, so the next attempt starts from zero.
  EXPECT_TRUE(receiver.Restart());
  EXPECT_EQ(receiver.GetSize(), 0u);
  EXPECT_EQ(receiver.GetPosition(), 0u);
}

TEST(ResponseReceiverTest, ExternalBufferSpillsPastItsCapacity) {
  struct Case {
    std::vector<std::string> pieces;
    std::string inBuffer;
    std::string body;
  };
  const Case cases[] = {
      {{"abcdef", "ghijklm"}, "abcdefghij", "abcdefghijklm"},
      {{"abcdefghij", "k"}, "abcdefghij", "abcdefghijk"},
      {{"abc"}, "abc", "abc"},
      {{"", "abcdefghijklmno"}, "abcdefghij", "abcdefghijklmno"},
  };
  for (const Case& c : cases) {
    char buffer[11] = "##########";
    ResponseToExternalBufferReceiver receiver(buffer, 10);
    for (const std::string& piece : c.pieces) EXPECT_EQ(Put(receiver, piece), piece.size());
    EXPECT_EQ(std::string(buffer, c.inBuffer.size()), c.inBuffer);
    // The literal's terminator at index 10 stays untouched, so nothing is written past the
    // capacity of 10.
    EXPECT_EQ(buffer[10], '\0');
    EXPECT_EQ(receiver.GetSize(), c.inBuffer.size());
    EXPECT_EQ(receiver.GetBody(), c.body);
    EXPECT_EQ(receiver.Commit(), c.inBuffer.size());
  }
}

TEST(ResponseReceiverTest, ExternalBufferLeavesSpaceOnlyWhereItFits) {
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  ResponseToExternalBufferReceiver receiver(buffer, 8);
  Put(receiver, "ab");
  receiver.LeaveSpace(6);  // exactly what is free
  // The six free bytes are zeroed, filling the buffer exactly.
  EXPECT_EQ(std::string(buffer, 8), std::string("ab\0\0\0\0\0\0", 8));
  EXPECT_EQ(receiver.GetSize(), 8u);

  char other[8];
  memset(other, '#', sizeof other);
  ResponseToExternalBufferReceiver tight(other, 8);
  Put(tight, "abc");
  try {
    tight.LeaveSpace(6);  // one more than is free
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0xCu);
  }
  // The failed call writes nothing, and the size stays at the three bytes already held.
  EXPECT_EQ(std::string(other, 8), "abc#####");
  EXPECT_EQ(tight.GetSize(), 3u);
}

TEST(ResponseReceiverTest, ReserveTrustsContentLengthOnlyUpToTheCap) {
  // A HEAD's Content-Length is the object's size: many GB must not be
  // allocated for a body that never comes. These would abort under the
  // sanitizer's allocation limit if taken at their word.
  ResponseToSelfBufferReceiver self;
  self.Reserve(uint64_t{50} << 30);
  self.Reserve(100);
  // Reserve is only a hint: it adds no content, and the 50 GiB hint is not taken at its word.
  EXPECT_EQ(self.GetSize(), 0u);

  char buffer[64];
  ResponseToExternalBufferReceiver external(buffer, 64);
  external.Reserve(10);
  external.Reserve(100);
  external.Reserve(uint64_t{50} << 30);
  EXPECT_EQ(external.GetSize(), 0u);
  // 70 bytes exceed the 64-byte buffer, yet all are claimed and appear in GetBody, whatever the
  // hints said before.
  EXPECT_EQ(Put(external, std::string(70, 'x')), 70u);
  EXPECT_EQ(external.GetBody().size(), 70u);
}

TEST(ResponseReceiverTest, NothingIsTakenWhileTheStatusIs404) {
  char buffer[8] = "#######";
  ResponseToSelfBufferReceiver self;
  ResponseToExternalBufferReceiver external(buffer, 8);
  for (ResponseReceiver* receiver : {static_cast<ResponseReceiver*>(&self),
                                     static_cast<ResponseReceiver*>(&external)}) {
    // While the status is 404, Write claims zero bytes, so the error document is dropped; once the
    // status is 200, bytes are taken again.
    receiver->SetStatus(404);
    EXPECT_EQ(receiver->GetStatus(), 404u);
    EXPECT_EQ(Put(*receiver, "NoSuchKey"), 0u);
    EXPECT_EQ(receiver->GetBody(), "");
    receiver->SetStatus(200);
    EXPECT_EQ(Put(*receiver, "data"), 4u);
    EXPECT_EQ(receiver->GetBody(), "data");
  }
  // Only the four bytes of "data" reached the caller's buffer.
  EXPECT_EQ(std::string(buffer, 7), "data###");
}

TEST(ResponseReceiverTest, RestartDropsAnEarlierAttempt) {
  char buffer[4];
  ResponseToExternalBufferReceiver receiver(buffer, 4);
  // 28 bytes go into a 4-byte buffer, so most of them are held beyond it.
  Put(receiver, "<Error>InternalError</Error>");
  receiver.Commit();
  // Restart drops both the buffered part and the excess, so only "data!" is seen afterwards.
  EXPECT_TRUE(receiver.Restart());
  EXPECT_EQ(receiver.GetPosition(), 0u);
  Put(receiver, "data!");
  EXPECT_EQ(receiver.GetBody(), "data!");
  EXPECT_EQ(std::string(buffer, 4), "data");
}

// The caller's check sees each attempt's answer before its first byte: a
// refused answer leaves the caller's buffer as it was and is not asked
// for again; an error document (status 300 or more) is not checked.
TEST(ResponseReceiverTest, TheBodyCheckRunsBeforeAnyByteIsTaken) {
  char buffer[8] = "#######";
  ResponseToExternalBufferReceiver receiver(buffer, 8);
  int checks = 0;
  bool refuse = false;
  receiver.SetBodyCheck([&] {
    ++checks;
    if (refuse) Common::ThrowError(Common::Error(0x4000d, "other range", QEL_LOCATION));
  });
  receiver.SetStatus(503);
  // 503 is 300 or more, so the check does not run and the bytes are still taken.
  EXPECT_EQ(Put(receiver, "busy"), 4u);
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(receiver.Restart());
  receiver.SetStatus(206);
  EXPECT_EQ(Put(receiver, "da"), 2u);
  EXPECT_EQ(Put(receiver, "ta"), 2u);
  // Two writes in one attempt ran the check only once.
  EXPECT_EQ(checks, 1);  // once per attempt
  EXPECT_EQ(std::string(buffer, 7), "data###");

  EXPECT_TRUE(receiver.Restart());
  refuse = true;
  try {
    Put(receiver, "wrong");
    FAIL() << "taken";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x4000du);
  }
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(receiver.GetSize(), 0u);
  EXPECT_EQ(std::string(buffer, 7), "data###");  // nothing of the refused answer
  // Restart reports false after the check has refused the answer.
  EXPECT_FALSE(receiver.Restart());
}

}  // namespace
}  // namespace Network::Storage
