/*
 * Tests Request and its subclasses against ScriptedRestServer. The server reads a comma-separated
 * script from the first path segment and uses one entry per attempt, so "/503,200/object" answers
 * 503 and then 200. It echoes each request as a line "METHOD path cl=... accept=... body=..." in
 * its response body. The fixture binds a ConnectionContext to that server and to a
 * CountingAccountLogic that records signing. Its Execute records retry waits instead of sleeping,
 * and Count asks the server through "/count:" how many attempts a script received. Error codes are
 * read by catching what ThrowIfError throws.
 */
#include "core/network/storage/common/rest/request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/sequential_response.h"
#include "tests/network/storage/common/rest/rest_test_support.h"

namespace Network::Storage {
namespace {

using Testing::CountingAccountLogic;
using Testing::MakeContext;
using Testing::ScriptedRestServer;

class RequestTest : public ::testing::Test {
 protected:
  // server_ is declared before logic_ and context_, so it is built first and its Host() is ready
  // when MakeContext runs.
  RequestTest()
      : logic_(std::make_shared<CountingAccountLogic>()), context_(MakeContext(server_.Host(), logic_)) {}

  // Executes with the waits recorded instead of slept.
  void Execute(Request& request) {
    // Each wait arrives in milliseconds; recording it keeps the tests fast and lets them assert
    // the backoff sequence.
    request.SetRetryWait([this](uint32_t ms) { waits_.push_back(ms); });
    request.Execute();
  }

  // How many requests the server saw for `script`.
  int Count(const std::string& script) {
    // The count query goes through the same context but not through the fixture's Execute, so its
    // waits, if any, are not recorded.
    RequestGet count(*context_, "/count:" + script, std::make_shared<ResponseToSelfBufferReceiver>());
    count.Execute();
    return std::stoi(count.GetReceiver().GetBody());
  }

  static std::string Body(const Request& request) { return request.GetReceiver().GetBody(); }

  // Returns 0 when ThrowIfError throws nothing, and otherwise the code of the thrown error.
  static uint32_t CodeOf(const Request& request) {
    try {
      ThrowIfError(request, Common::ErrorLocation{});
    } catch (const Common::Error& error) {
      return error.Code();
    }
    return 0;
  }

  ScriptedRestServer server_;
  std::shared_ptr<CountingAccountLogic> logic_;
  std::shared_ptr<ConnectionContext> context_;
  std::vector<uint32_t> waits_;
};

// Case-insensitive order places "B" between "ab" and "Content-Length".
TEST(RequestMaps, OrderByLowerCaseAndKeepTheFirstSpelling) {
  HeaderMap headers;
  for (const char* name : {"x-amz-date", "Content-Length", "X-Amz-Content-Sha256", "ab", "a", "B"})
    headers[name] = "1";
  // Writing through a name in other case updates the existing entry, so the key stays
  // "Content-Length" and its value becomes "2".
  headers["content-length"] = "2";
  std::vector<std::string> order;
  for (const auto& [name, value] : headers) order.push_back(name + "=" + value);
  EXPECT_EQ(order, (std::vector<std::string>{"a=1", "ab=1", "B=1", "Content-Length=2",
                                             "X-Amz-Content-Sha256=1", "x-amz-date=1"}));
}

TEST_F(RequestTest, SendsHeadersAndQueryInMapOrderAndSignsOnce) {
  RequestGet request(*context_, "/200/bucket", std::make_shared<ResponseToSelfBufferReceiver>());
  request.SetQueryParameter("prefix", "a b");
  request.SetQueryParameter("Delimiter", "/");
  request.SetQueryParameter("delimiter", "/");  // replaces, keeps "Delimiter"
  request.SetHeader("X-Test", "1");
  // As with the query parameters, the later call only replaces the value, and the first spelling
  // "X-Test" stays as the key.
  request.SetHeader("x-TEST", "2");
  Execute(request);
  ThrowIfError(request, Common::ErrorLocation{});

  // Signing happens once per Execute, against the server's host.
  EXPECT_EQ(logic_->signs, 1);
  EXPECT_EQ(logic_->signedHost, server_.Host());
  // Parameters are appended in the map's order, so "Delimiter" comes before "prefix". The space in
  // the value becomes %20, while '/' is left as it is.
  EXPECT_EQ(request.GetPath(), "/200/bucket?Delimiter=/&prefix=a%20b");
  // No Accept header reaches the server; the User-Agent ends with the version.
  EXPECT_EQ(Body(request), "GET /200/bucket?Delimiter=/&prefix=a%20b cl=- accept=- body=\n");
  const HeaderMap& headers = request.GetHeaders();
  // The map still holds an "accept" entry with an empty value.
  EXPECT_EQ(headers.at("accept"), "");
  EXPECT_EQ(headers.at("x-test"), "2");
  EXPECT_EQ(headers.find("x-test")->first, "X-Test");
  const std::string& agent = headers.at("User-Agent");
  EXPECT_NE(agent.find(" S3 client, 1.0.1"), std::string::npos) << agent;
  // The last five characters of the agent string are the version.
  EXPECT_EQ(agent.substr(agent.size() - 5), "1.0.1");
  // Response header names are kept in lower case.
  ASSERT_TRUE(request.GetResponseHeaders().count("Content-Length"));
  for (const auto& [name, value] : request.GetResponseHeaders())
    EXPECT_EQ(name, ToLower(name));
}

// With an empty resource, GetPath still starts with "/" before the '?'.
TEST_F(RequestTest, EmptyPathGetsASlashBeforeTheQuery) {
  RequestGet request(*context_, "", std::make_shared<ResponseToSelfBufferReceiver>());
  request.SetQueryParameter("k", "v");
  // The server cannot route an empty script; the path is what matters.
  Execute(request);
  EXPECT_EQ(request.GetPath(), "/?k=v");
}

TEST_F(RequestTest, BusyServerIsRetriedAfterGrowingWaits) {
  RequestHead request(*context_, "/503,503,503,200/object");
  Execute(request);
  EXPECT_NO_THROW(ThrowIfError(request, Common::ErrorLocation{}));
  EXPECT_EQ(request.GetStatus(), 200u);
  // Three busy answers give three recorded waits, one per retry, in this order.
  EXPECT_EQ(waits_, (std::vector<uint32_t>{4000, 2000, 1000}));
  // Signing stays at one across all four attempts.
  EXPECT_EQ(logic_->signs, 1);
  EXPECT_EQ(Count("503,503,503,200"), 4);
}

TEST_F(RequestTest, ServerErrorsAreRetriedAtOnceAndTheLastBodyIsTheMessage) {
  RequestPutNoBody request(*context_, "/500x/object");
  Execute(request);
  // 500 answers are retried without any recorded wait.
  EXPECT_TRUE(waits_.empty());
  // Every failing script in these tests is tried four times in all.
  EXPECT_EQ(Count("500x"), 4);
  try {
    ThrowIfError(request, Common::ErrorLocation{});
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x28001f4u);
    std::u16string message = error.GetMessage();
    // The message carries the error document from the last 500 answer.
    EXPECT_NE(message.find(u"<Code>Scripted500</Code>"), std::u16string::npos);
  }
}

TEST_F(RequestTest, TransportFailureIsRetriedAndForgotten) {
  RequestHead request(*context_, "/cut,200/object");
  Execute(request);
  // The 200 retry clears the earlier cut, so no transport error is left and CodeOf gives 0.
  EXPECT_TRUE(request.GetTransportError().Succeeded());
  EXPECT_EQ(request.GetStatus(), 200u);
  EXPECT_EQ(CodeOf(request), 0u);

  RequestHead failing(*context_, "/cut/object");
  Execute(failing);
  EXPECT_EQ(Count("cut"), 4);
  // Only the upper 16 bits are compared, so any code in that group passes.
  EXPECT_EQ(CodeOf(failing) >> 16, 0x226u);
}

TEST_F(RequestTest, RetriedPutSendsTheWholeBufferEachTime) {
  const char data[] = "0123456789";
  RequestPutFromExternalBuffer request(*context_, data, 10, "/502,200/object");
  Execute(request);
  EXPECT_EQ(request.GetStatus(), 200u);
  const std::string attempt = "PUT /502,200/object cl=10 accept=- body=0123456789\n";
  // The final body holds one echo line per attempt, and each line shows all ten bytes sent again.
  EXPECT_EQ(Body(request), attempt + attempt);

  RequestPutNoBody empty(*context_, "/201/object");
  Execute(empty);
  // A body-less PUT still sends Content-Length 0.
  EXPECT_EQ(Body(empty), "PUT /201/object cl=0 accept=- body=\n");

  RequestPost post(*context_, data, 4, "/504,200/object");
  // An empty value still produces "delete=" with its '='.
  post.SetQueryParameter("delete", "");
  Execute(post);
  EXPECT_EQ(Body(post), "POST /504,200/object?delete= cl=4 accept=- body=0123\n"
                        "POST /504,200/object?delete= cl=4 accept=- body=0123\n");
}

// The status stays readable from the error, also where it is the inner one.
TEST_F(RequestTest, StatusesMapToErrors) {
  // 301, 404 and 409 give an outer code with an inner one, 403 and 400 give a single code with no
  // inner error, and 204 throws nothing. GetHttpStatus finds the status at either level.
  struct Case {
    const char* script;
    uint32_t code;
    uint32_t inner;
    uint64_t status;
  } cases[] = {
      {"301", 0x40011, 0x280012d, 301}, {"404", 0x40011, 0x2800194, 404},
      {"409", 0x40014, 0x2800199, 409}, {"403", 0x2800193, 0, 403},
      {"400", 0x2800190, 0, 400},       {"204", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RequestHead request(*context_, std::string("/") + c.script + "/object");
    Execute(request);
    try {
      ThrowIfError(request, Common::ErrorLocation{});
      EXPECT_EQ(c.code, 0u);
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), c.code);
      EXPECT_EQ(error.InnerError().Code(), c.inner);
      EXPECT_EQ(GetHttpStatus(error), c.status);
    }
  }
  // Errors that carry no status.
  EXPECT_EQ(GetHttpStatus(Common::MakeError(Common::FileError::kNotFound, Common::ErrorLocation{})),
            0u);
  // Errors built from a plain code, not from a response, report status 0.
  EXPECT_EQ(GetHttpStatus(Common::Error(0x2260007, Common::ErrorLocation{})), 0u);
}

// A real server answers a missing key with a NoSuchKey document: the
// refused body must neither cause retries nor hide the 404.
TEST_F(RequestTest, A404WithABodyIsNotFoundAtTheFirstAttempt) {
  for (const char* script : {"404x", "404b100000"}) {
    SCOPED_TRACE(script);
    RequestGet request(*context_, std::string("/") + script + "/object",
                       std::make_shared<ResponseToSelfBufferReceiver>());
    Execute(request);
    EXPECT_EQ(request.GetStatus(), 404u);
    EXPECT_EQ(CodeOf(request), 0x40011u);
    // A single attempt: the refused 404 body did not cause a retry.
    EXPECT_EQ(Count(script), 1);
  }
}

TEST_F(RequestTest, HeadersWithLineBreaksAreNeverSent) {
  // Each value holds a CR, an LF or both.
  for (const char* value : {"AKID\r\nX-Injected: yes", "\"etag\"\nX-Injected: yes", "a\rb"}) {
    SCOPED_TRACE(value);
    RequestGet request(*context_, "/200/injected", std::make_shared<ResponseToSelfBufferReceiver>());
    request.SetHeader("X-Test", value);
    try {
      Execute(request);
      ADD_FAILURE() << "sent";
    } catch (const Common::Error& error) {
      // Execute itself throws, and the "content" parameter names the header, not its value.
      EXPECT_EQ(error.Code(), 0x4001fu);
      EXPECT_STREQ(error.GetAnsiParameter("content"), "X-Test");
    }
  }
  // A count of zero shows that none of the three requests reached the server.
  EXPECT_EQ(Count("200"), 0);
}

TEST_F(RequestTest, ErrorBodyIsTheMessageUpTo8192Bytes) {
  for (int size : {8192, 8193}) {
    SCOPED_TRACE(size);
    std::string script = "400b" + std::to_string(size);
    RequestPutNoBody request(*context_, "/" + script + "/object");
    Execute(request);
    Common::Error error = MakeHttpStatusError(request, Common::ErrorLocation{});
    EXPECT_EQ(error.Code(), 0x2800190u);
    // 8192 bytes are used whole as the message; at 8193 the message falls back to the generic
    // status text.
    std::u16string expected = size == 8192 ? std::u16string(8192, u'e') : u"HTTP status code: 400";
    EXPECT_EQ(error.GetMessage(), expected);
  }
}

// Notes what the request reserves; takes nothing.
class ReserveRecorder final : public ResponseReceiver {
 public:
  // Records each size hint, so a test can tell whether the request sized a buffer from
  // Content-Length.
  void Reserve(uint64_t bytes) override { reserved.push_back(bytes); }
  // Claims every byte without storing it, so the transfer runs to its end.
  void Write(const void*, size_t length, size_t& done) override { done = length; }
  const char* GetData() const override { return ""; }
  uint64_t GetSize() const override { return 0; }
  uint64_t Commit() override { return 0; }
  void LeaveSpace(uint64_t) override {}
  // Returning true lets a retry go ahead.
  bool Restart() override { return true; }

  std::vector<uint64_t> reserved;
};

// The request layer's own logic with a receiver the test can see into.
class MethodInto final : public Request {
 public:
  MethodInto(const ConnectionContext& context, const char* method, const std::string& resource,
             std::shared_ptr<ResponseReceiver> receiver)
      : Request(context, method, resource, std::move(receiver)) {}
  // HEAD goes to the client's Head and every other method to Get, so one class can send either
  // method with a receiver the test chooses.
  void Send() override {
    if (GetMethod() == "HEAD") {
      GetContext().GetHttpClient()->Head(*this);
    } else {
      GetContext().GetHttpClient()->Get(*this);
    }
  }
};

TEST_F(RequestTest, OnlyABodyThatFollowsIsReservedFor) {
  // A HEAD's Content-Length is the object's size: nothing is set aside for it.
  auto headReceiver = std::make_shared<ReserveRecorder>();
  MethodInto head(*context_, "HEAD", "/200b3000000/object", headReceiver);
  Execute(head);
  EXPECT_EQ(head.GetStatus(), 200u);
  EXPECT_EQ(head.GetResponseHeaders().at("content-length"), "3000000");
  // The HEAD's 3000000-byte Content-Length led to no Reserve call.
  EXPECT_TRUE(headReceiver->reserved.empty());

  auto getReceiver = std::make_shared<ReserveRecorder>();
  MethodInto get(*context_, "GET", "/200b3000/object", getReceiver);
  Execute(get);
  EXPECT_EQ(get.GetStatus(), 200u);
  // The GET reserved exactly its Content-Length, once.
  EXPECT_EQ(getReceiver->reserved, std::vector<uint64_t>{3000});
}

TEST_F(RequestTest, FailedAttemptLeavesNothingInTheCallersBuffer) {
  char buffer[256];
  memset(buffer, '#', sizeof buffer);
  auto receiver = std::make_shared<ResponseToExternalBufferReceiver>(buffer, sizeof buffer);
  RequestGet request(*context_, "/503x,200/object", receiver);
  Execute(request);
  EXPECT_EQ(request.GetStatus(), 200u);
  const std::string line = "GET /503x,200/object cl=- accept=- body=\n";
  // The buffer holds exactly the two echo lines of the final answer, so no byte of the 503 attempt
  // is left.
  EXPECT_EQ(receiver->GetSize(), 2 * line.size());
  EXPECT_EQ(std::string(buffer, receiver->GetSize()), line + line);
  // The '#' right after the data shows that nothing was written past the reported size.
  EXPECT_EQ(buffer[receiver->GetSize()], '#');
}

TEST_F(RequestTest, StreamedBytesAreNotSentTwice) {
  auto response = std::make_shared<SequentialResponse>(100);
  RequestGet request(*context_, "/hold,200/object", response);
  // The reader takes the first bytes, then lets the server cut the transfer.
  std::thread reader([&] {
    char bytes[10];
    // Waits until ten bytes of the held transfer have reached this reader.
    response->AppendBuffer(bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, sizeof bytes), std::string(10, 'h'));
    // A second request tells the server to cut the held transfer while the main Execute is still
    // running.
    RequestGet release(*context_, "/release:hold,200", std::make_shared<ResponseToSelfBufferReceiver>());
    release.Execute();
  });
  Execute(request);
  reader.join();
  // Called after join, so the reader thread is no longer waiting on the response.
  response->Finish(request.GetTransportError());
  EXPECT_EQ(request.GetTransportError().Code(), 0x2260012u);  // partial body
  // Only one attempt was made, because the bytes the reader had already taken would otherwise have
  // been delivered twice.
  EXPECT_EQ(Count("hold,200"), 1);
  EXPECT_EQ(response->GetPosition(), 10u);
}

TEST_F(RequestTest, ErrorBodiesNeverReachAStreamingReader) {
  auto response = std::make_shared<SequentialResponse>(100);
  RequestGet request(*context_, "/502x/object", response);
  char bytes[10];
  memset(bytes, '#', sizeof bytes);
  // The reader waits for bytes from the start, as read-ahead does.
  std::thread reader([&] { response->AppendBuffer(bytes, sizeof bytes); });
  Execute(request);
  // Stays default-constructed if ThrowIfError throws nothing.
  Common::Error outcome;
  try {
    ThrowIfError(request, Common::ErrorLocation{});
  } catch (const Common::Error& error) {
    outcome = error;
  }
  // Finish comes before join, because the reader is still waiting for bytes and only finishing the
  // response lets it return.
  response->Finish(outcome);
  reader.join();
  EXPECT_EQ(outcome.Code(), 0x28001f6u);
  // Position 0 and an untouched buffer show that no byte of any 502 body was delivered.
  EXPECT_EQ(response->GetPosition(), 0u);
  EXPECT_EQ(std::string(bytes, sizeof bytes), std::string(10, '#'));
  // Nothing reached the reader, so every attempt was made.
  EXPECT_EQ(Count("502x"), 4);
}

}  // namespace
}  // namespace Network::Storage
