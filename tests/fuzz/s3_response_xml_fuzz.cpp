// Feeds arbitrary bytes as the object store's answers through the code that
// reads them: a folder listing and a bucket listing into entries, a HEAD's
// headers into file properties, a multi-object delete's result and a bucket
// creation's error document into errors.
//
// Input: one selector byte, then the answer's headers as "name: value"
// lines, a blank line, and the body. A stand-in HTTP client answers every
// request of the case with them; nothing goes on the network.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/resource_enumerator.h"
#include "core/network/storage/s3/client/environment.h"
#include "core/network/storage/s3/client/multiple_objects_remover.h"
#include "core/network/storage/s3/client/s3_account_logic.h"
#include "core/network/storage/s3/client/s3_file_enumerator.h"
#include "core/network/storage/s3/client/s3_traits.h"

namespace {

// One scripted reply. The status defaults to 200. Headers are a vector of pairs, so input order
// and duplicate names survive. The body reaches the request only for methods that carry one.
struct Answer {
  uint64_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers every transfer with the same status, headers and body.
class ReplayingClient final : public Network::Http::Client {
 public:
  // Only a reference is kept, so the Answer must outlive every transfer. In the entry point the
  // local answer is declared before the context that owns this client, so it is destroyed after
  // it.
  explicit ReplayingClient(const Answer& answer) : answer_(answer) {}
  // Stored errors are dropped, so every later request still gets the same reply.
  void SetError(const Common::Error&) override {}
  // HEAD gets the status and headers but never the body, as a HEAD response has none.
  void Head(Network::Http::Request& request) override { Reply(request, false); }
  void Get(Network::Http::Request& request) override { Reply(request, true); }
  void Put(Network::Http::Request& request, Network::Http::InputStream&) override {
    Reply(request, true);
  }
  void Post(Network::Http::Request& request, Network::Http::InputStream&) override {
    Reply(request, true);
  }
  void Delete(Network::Http::Request& request) override { Reply(request, true); }
  // Reply answers in-process, so this base URL is only ever reported and no connection is opened.
  std::string GetBaseUrl() const override { return "http://127.0.0.1:1"; }
  const Network::Http::SslSettings* GetSslSettings() const override { return nullptr; }

 private:
  // Delivers the status first, then each header in input order, then the whole body in a single
  // Write whose written count is ignored.
  void Reply(Network::Http::Request& request, bool withBody) {
    request.OnStatus(answer_.status);
    for (const auto& [name, value] : answer_.headers) request.OnHeader(name, value);
    if (!withBody) return;
    Network::Http::OutputStream& out = request.GetResponseStream();
    size_t done = 0;
    out.Write(answer_.body.data(), answer_.body.size(), done);
  }

  const Answer& answer_;
};

// Signs nothing.
class UnsignedLogic final : public Network::Storage::S3::AccountLogic {
 public:
  // Requests go out unsigned and the region is empty, so the reading code runs without any
  // credentials.
  void Sign(Network::Storage::Request&, const std::string&) const override {}
  std::string GetRegion() const override { return ""; }
};

// Splits at the first blank line: the part before it holds header lines and the rest is the body.
// Without a blank line the whole input is headers and the body is empty. For example, "a:
// 1\nb\n\nxyz" gives the header ("a", "1"), drops the line "b", and leaves the body "xyz".
Answer ReadAnswer(std::string_view input) {
  Answer answer;
  const size_t end = input.find("\n\n");
  std::string_view head = input.substr(0, end);
  answer.body = end == std::string_view::npos ? std::string() : std::string(input.substr(end + 2));
  while (!head.empty()) {
    const size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    // Lines end only at '\n', so a '\r' before it stays in the value. The last line needs no
    // newline.
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
    const size_t colon = line.find(':');
    // A line without a colon is skipped rather than treated as an error.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The name is everything before the first colon and is never trimmed. Only leading spaces are
    // removed from the value, so "a:b:c" gives the name "a" and the value "b:c".
    answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The byte is taken modulo 5, so every value picks one of the five cases. For example, 7 selects
  // case 2, the HEAD.
  const uint8_t selector = data[0] % 5;
  Answer answer = ReadAnswer(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  // The bucket creation case always gets 409, whatever status the input implies, so its
  // error-document reading runs on every input.
  if (selector == 4) answer.status = 409;
  Network::Storage::ClientSettings settings;
  // The client replays the same answer every time, so a retry could only repeat the same reply.
  settings.RequestRetries = 0;
  auto context = std::make_shared<Network::Storage::ConnectionContext>(
      std::make_shared<UnsignedLogic>(), nullptr, settings, u"", true, nullptr,
      std::make_shared<ReplayingClient>(answer),
      std::make_shared<Network::Storage::S3::Traits>("x-amz-", "x-amz-meta-"));
  // A Common::Error is an expected result for malformed answers. Any other exception escapes, and
  // the fuzzer reports it.
  try {
    switch (selector) {
      case 0: {
        Network::Storage::DirEntryMap entries;
        // Lists the "dir/" prefix of one bucket, so the answer's body is read as a folder listing.
        Network::Storage::S3::FileEnumerator listing(context, entries, "bucket", "dir/");
        listing.Process();
        break;
      }
      case 1: {
        Network::Storage::DirEntryMap entries;
        Network::Storage::ContainerEnumerator listing(context, true, entries);
        listing.Process();
        break;
      }
      case 2: {
        const Network::Storage::BlobProperties blob =
            Network::Storage::RequestProperties(*context, "bucket/key");
        (void)blob.ParseLastModified();
        (void)Network::Storage::FileProperties::FromBlobProperties(blob);
        break;
      }
      case 3:
        Network::Storage::S3::RemoveObjects(*context, "bucket", {"a", "b&c"});
        break;
      default: {
        // The environment is rooted at "/c", and creating a container there is what sends the
        // request that gets the 409.
        auto environment = std::make_shared<Network::Storage::S3::Environment>(context, u"/c");
        environment->CreateContainer("bucket", false);
        break;
      }
    }
  } catch (const Common::Error& error) {
    (void)error.GetMessage();
  }
  return 0;
}
