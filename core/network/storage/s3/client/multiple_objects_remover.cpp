#include "core/network/storage/s3/client/multiple_objects_remover.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/signature_algorithms.h"
#include "core/network/storage/common/rest/xml_response.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/s3/client/multiple_objects_remover");

namespace Network::Storage::S3 {
namespace {

constexpr size_t kBodyReserve = 32768;
constexpr char kStandardBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendCharacterData(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// Content-MD5: Base64 of the body's 16-byte MD5 digest.
std::string ComputeContentMd5(const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(body.data(), body.size(), digest, &length, EVP_md5(), nullptr) || length != 16)
    Common::ThrowError(Common::Error(Common::CoreError::kOutOfMemory, QEL_LOCATION));
  std::string text;
  EncodeBase64Range(text, digest, digest + length, kStandardBase64, true);
  return text;
}

// For a store that has no multi-object delete.
void RemoveOneByOne(const ConnectionContext& context, const std::string& container,
                    const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    RequestDelete remove(context, JoinObjectPath(container, key));
    remove.Execute();
    // Already gone is what was asked for.
    if (remove.GetTransportError().Succeeded() && remove.GetStatus() == 404) continue;
    ThrowIfError(remove, QEL_LOCATION);
  }
}


}  // namespace

std::string BuildDeleteBody(const std::vector<std::string>& keys) {
  std::string body;
  body.reserve(kBodyReserve);
  body += "<Delete><Quiet>true</Quiet>";
  for (const std::string& key : keys) {
    body += "<Object><Key>";
    AppendCharacterData(body, key);
    body += "</Key></Object>";
  }
  body += "</Delete>";
  return body;
}

void CheckDeleteResult(const char* data, size_t size, const std::string& container) {
  if (size == 0) return;
  std::unique_ptr<Common::XmlNode> root;
  ParseResponseBody(data, size, root);
  for (const std::unique_ptr<Common::XmlNode>& child : root->children) {
    if (child->name != "Error") continue;
    const Common::XmlNode* code = Common::FindChild(child.get(), "Code");
    const std::string codeText = code ? ToUtf8String(JoinText(*code)) : std::string();
    if (codeText == "NoSuchKey") continue;
    const Common::XmlNode* key = Common::FindChild(child.get(), "Key");
    const Common::XmlNode* message = Common::FindChild(child.get(), "Message");
    const std::string path = JoinObjectPath(container, key ? ToUtf8String(JoinText(*key)) : "");
    std::string text = "Cannot delete " + path + ": " + (codeText.empty() ? "no error code" : codeText);
    if (message) text += " (" + ToUtf8String(JoinText(*message)) + ")";
    Common::ThrowError(Common::MakeParameterError(Common::FileError::kDelete.code,
                                                  ToUtf16String(text).c_str(), QEL_LOCATION,
                                                  {Common::ErrorParameter::Narrow("path", path.c_str())}));
  }
}

void RemoveObjects(const ConnectionContext& context, const std::string& container,
                   const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  const std::string body = BuildDeleteBody(keys);
  RequestPost post(context, body.data(), body.size(), container);
  post.SetQueryParameter("delete", "");
  post.SetHeader("Content-MD5", ComputeContentMd5(body));
  // Without a type of its own the POST would go out as a form, whose type
  // the version-2 signers leave out of what they sign.
  post.SetHeader("Content-Type", "text/xml");
  post.Execute();
  if (post.GetTransportError().Succeeded() &&
      (post.GetStatus() == 405 || post.GetStatus() == 501)) {
    RemoveOneByOne(context, container, keys);
    return;
  }
  ThrowIfError(post, QEL_LOCATION);
  const ResponseReceiver& answer = post.GetReceiver();
  CheckDeleteResult(answer.GetData(), answer.GetSize(), container);
}

std::vector<std::string> ListChunkKeys(const std::string& prefix, uint64_t contentLength,
                                       uint64_t size, uint32_t chunkSize) {
  std::vector<std::string> keys;
  if (contentLength >= size) return keys;
  if (chunkSize == 0) Common::ThrowError(Common::MakeError(Common::FileError::kCorrupted, QEL_LOCATION));
  // The first chunk object starts where the head ends and runs to the next
  // multiple of the chunk size; every later one starts on a multiple.
  uint64_t offset = contentLength;
  while (offset < size) {
    char name[17];
    snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(offset));
    keys.push_back(prefix.empty() ? std::string(name) : JoinObjectPath(prefix, name));
    offset = (offset / chunkSize + 1) * chunkSize;
  }
  return keys;
}

void RemoveChunkObjects(const ConnectionContext& context, const std::string& container,
                        const std::string& prefix, const FileProperties& properties) {
  const std::vector<std::string> keys = ListChunkKeys(
      prefix, properties.GetContentLength(), properties.GetSize(), properties.GetChunkSize());
  for (size_t first = 0; first < keys.size(); first += kMaxKeysPerDelete) {
    const size_t end = std::min(keys.size(), first + kMaxKeysPerDelete);
    RemoveObjects(context, container, std::vector<std::string>(keys.begin() + first, keys.begin() + end));
  }
}

}  // namespace Network::Storage::S3
