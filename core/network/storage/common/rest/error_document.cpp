/*
 * Recognizes the store's XML error documents and maps their codes to HTTP statuses. ReadErrorCode
 * first checks the body's first element as plain text, and only when that element is Error does it
 * parse the body with ParseResponseBody and take the text of the Code child. A body that fails to
 * parse still counts as an error document, with an empty code. GetErrorCodeStatus looks a code up
 * in a fixed table and falls back to 500.
 */
#include "core/network/storage/common/rest/error_document.h"

#include <memory>

#include "core/common/error.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/xml/xml.h"

namespace Network::Storage {
namespace {

constexpr std::string_view kRoot = "Error";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the body's first element, past blanks and an XML declaration, is
// "Error".
bool StartsLikeErrorDocument(std::string_view body) {
  // Captures the view by reference, so each call trims the caller's `body` in place.
  auto skipBlanks = [&body] {
    while (!body.empty() && IsBlank(body.front())) body.remove_prefix(1);
  };
  skipBlanks();
  // Only a declaration right after the leading blanks is skipped: "  <?xml
  // version=\"1.0\"?>\n<Error>" is trimmed down to "<Error>".
  if (body.substr(0, 5) == "<?xml") {
    const size_t end = body.find("?>");
    // A declaration that never ends cannot be followed by a root element, so the body is not taken
    // for an error document and is never parsed.
    if (end == std::string_view::npos) return false;
    body.remove_prefix(end + 2);
    skipBlanks();
  }
  // Needs more than 6 bytes so that the read of index 6 below stays in range: "<Error" alone is
  // rejected.
  if (body.size() <= kRoot.size() + 1 || body.front() != '<' || body.substr(1, kRoot.size()) != kRoot)
    return false;
  // The character after the name tells "<Error>", "<Error/>" or "<Error xmlns=...>" from a longer
  // name: in "<Errors>" it is 's', so the result is false.
  const char after = body[kRoot.size() + 1];
  return after == '>' || after == '/' || IsBlank(after);
}

struct CodeStatus {
  std::string_view code;
  uint64_t status;
};

// The codes of the S3 error responses a client of this system may meet, with
// the status each comes with.
constexpr CodeStatus kCodeStatuses[] = {
    {"AccessDenied", 403},
    {"AccountProblem", 403},
    {"AllAccessDisabled", 403},
    {"AuthorizationHeaderMalformed", 400},
    {"BadDigest", 400},
    {"BucketAlreadyExists", 409},
    {"BucketAlreadyOwnedByYou", 409},
    {"BucketNotEmpty", 409},
    {"EntityTooLarge", 400},
    {"EntityTooSmall", 400},
    {"ExpiredToken", 400},
    {"IncompleteBody", 400},
    {"InternalError", 500},
    {"InvalidAccessKeyId", 403},
    {"InvalidArgument", 400},
    {"InvalidBucketName", 400},
    {"InvalidDigest", 400},
    {"InvalidObjectState", 403},
    {"InvalidRange", 416},
    {"InvalidRequest", 400},
    {"InvalidToken", 400},
    {"KeyTooLongError", 400},
    {"MalformedXML", 400},
    {"MetadataTooLarge", 400},
    {"MethodNotAllowed", 405},
    {"MissingContentLength", 411},
    {"NoSuchBucket", 404},
    {"NoSuchKey", 404},
    {"NotImplemented", 501},
    {"OperationAborted", 409},
    {"PermanentRedirect", 301},
    {"PreconditionFailed", 412},
    {"Redirect", 307},
    {"RequestTimeTooSkewed", 403},
    {"RequestTimeout", 400},
    {"ServiceUnavailable", 503},
    {"SignatureDoesNotMatch", 403},
    {"SlowDown", 503},
    {"TemporaryRedirect", 307},
};

// Also the status of the empty code that ReadErrorCode returns when it finds no Code child or
// cannot parse the body.
constexpr uint64_t kUnknownCodeStatus = 500;

}  // namespace

std::optional<std::string> ReadErrorCode(const char* data, size_t size) {
  // An empty body returns no value before any view of `data` is built.
  if (size == 0 || !StartsLikeErrorDocument(std::string_view(data, size))) return std::nullopt;
  try {
    std::unique_ptr<Common::XmlNode> root;
    ParseResponseBody(data, size, root);
    // The text check saw only the start of the body, so the parsed root is checked again.
    if (root->name != kRoot) return std::nullopt;
    const Common::XmlNode* code = Common::FindChild(root.get(), "Code");
    // An Error root without a Code child still yields a value, the empty string, which
    // GetErrorCodeStatus turns into 500.
    return code ? ToUtf8String(JoinText(*code)) : std::string();
  } catch (const Common::Error&) {
    // Cut off or garbled: an error all the same, whose code cannot be read.
    return std::string();
  }
}

uint64_t GetErrorCodeStatus(std::string_view code) {
  // Exact, case-sensitive match over the table, so "slowdown" is not found and gets 500.
  for (const CodeStatus& known : kCodeStatuses) {
    if (known.code == code) return known.status;
  }
  return kUnknownCodeStatus;
}

}  // namespace Network::Storage
