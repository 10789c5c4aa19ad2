#include "core/network/storage/common/rest/error_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "tests/network/storage/common/rest/rest_test_support.h"

namespace Network::Storage {
namespace {

TEST(ErrorDocument, OnlyABodyWhoseRootIsErrorIsOne) {
  const struct {
    const char* body;
    std::optional<std::string> code;
  } cases[] = {
      {"<Error><Code>SlowDown</Code><Message>Reduce your request rate.</Message></Error>", "SlowDown"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n  <Error>\n<Code>InternalError</Code></Error>", "InternalError"},
      {"<Error/>", ""},
      {"<Error><Message>no code</Message></Error>", ""},
      // Cut off: an error all the same, whose code cannot be read.
      {"<Error><Code>AccessDen", ""},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>", std::nullopt},
      {"<DeleteResult><Error><Key>k</Key><Code>InternalError</Code></Error></DeleteResult>", std::nullopt},
      {"<Errors><Code>X</Code></Errors>", std::nullopt},
      {"Error", std::nullopt},
      {"<?xml version=\"1.0\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ReadErrorCode(c.body, strlen(c.body)), c.code);
  }
}

TEST(ErrorDocument, CodesStandForTheirStatusesAndUnknownOnesForAServerError) {
  EXPECT_EQ(GetErrorCodeStatus("AccessDenied"), 403u);
  EXPECT_EQ(GetErrorCodeStatus("RequestTimeTooSkewed"), 403u);
  EXPECT_EQ(GetErrorCodeStatus("RequestTimeout"), 400u);
  EXPECT_EQ(GetErrorCodeStatus("NoSuchBucket"), 404u);
  EXPECT_EQ(GetErrorCodeStatus("PermanentRedirect"), 301u);
  EXPECT_EQ(GetErrorCodeStatus("SlowDown"), 503u);
  EXPECT_EQ(GetErrorCodeStatus("InternalError"), 500u);
  EXPECT_EQ(GetErrorCodeStatus("SomethingNew"), 500u);
  EXPECT_EQ(GetErrorCodeStatus(""), 500u);
}

class ErrorDocumentRequestTest : public ::testing::Test {
 protected:
  ErrorDocumentRequestTest()
      : context_(Testing::MakeContext(server_.Host(), std::make_shared<Testing::CountingAccountLogic>())) {}

  Testing::ScriptedRestServer server_;
  std::shared_ptr<ConnectionContext> context_;
};

// A 2xx whose body is an error document fails a PUT as the status its code
// stands for would (an unknown code as a server error), while a GET's body
// may be an object's bytes. The error tells the code and the status it came
// with, as does one of a failure status.
TEST_F(ErrorDocumentRequestTest, AnErrorInsideASuccessIsThatError) {
  RequestPutNoBody put(*context_, "/200x/object");
  put.Execute();
  try {
    ThrowIfError(put, Common::ErrorLocation{});
    ADD_FAILURE() << "taken for a success";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x28001f4u);
    EXPECT_EQ(GetHttpStatus(error), 500u);
    EXPECT_EQ(GetErrorDocument(error).code, "Scripted200");
    EXPECT_EQ(GetErrorDocument(error).sentStatus, 200u);
  }

  RequestGet get(*context_, "/200x/object", std::make_shared<ResponseToSelfBufferReceiver>());
  get.Execute();
  EXPECT_NO_THROW(ThrowIfError(get, Common::ErrorLocation{}));

  RequestPutNoBody refused(*context_, "/403x/object");
  refused.Execute();
  const Common::Error error = MakeHttpStatusError(refused, Common::ErrorLocation{});
  EXPECT_EQ(GetErrorDocument(error).code, "Scripted403");
  EXPECT_EQ(GetErrorDocument(error).sentStatus, 403u);
  RequestPutNoBody plain(*context_, "/403/object");
  plain.Execute();
  EXPECT_EQ(GetErrorDocument(MakeHttpStatusError(plain, Common::ErrorLocation{})).sentStatus, 0u);
}

}  // namespace
}  // namespace Network::Storage
