/*
 * Deletes lists of object keys with the S3 multi-object delete: a POST of an XML key list to the
 * bucket with the delete query parameter, carrying the body's Content-MD5 and an XML type. A store
 * that answers 405 or 501 gets one DELETE per key instead. RemoveChunkObjects drives
 * ChunkKeyRemover, which lists one chunk set and hands full batches to RemoveObjects while the
 * listing runs; Flush then sends the rest. Any per-key error in an answer, other than NoSuchKey,
 * becomes a thrown delete error.
 */
#include "core/network/storage/s3/client/multiple_objects_remover.h"

#include <memory>

#include <openssl/evp.h>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/resource_enumerator.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/signature_algorithms.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/network/storage/common/traits.h"
#include "core/network/storage/s3/client/xml_text.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/s3/client/multiple_objects_remover");

namespace Network::Storage::S3 {
namespace {

// This is initial capacity only; longer bodies grow as usual.
constexpr size_t kBodyReserve = 32768;
constexpr char kStandardBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Content-MD5: Base64 of the body's 16-byte MD5 digest.
std::string ComputeContentMd5(const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Any digest failure, or a digest other than 16 bytes, is thrown as out-of-memory.
  if (!EVP_Digest(body.data(), body.size(), digest, &length, EVP_md5(), nullptr) || length != 16)
    Common::ThrowError(Common::Error(Common::CoreError::kOutOfMemory, QEL_LOCATION));
  std::string text;
  EncodeBase64Range(text, digest, digest + length, kStandardBase64, true);
  return text;
}

// For a store that has no multi-object delete.
void RemoveOneByOne(const ConnectionContext& context, const std::string& container,
                    const std::vector<std::string>& keys) {
  // Stops at the first key that fails: keys before it stay deleted, and keys after it are not
  // tried.
  for (const std::string& key : keys) {
    RequestDelete remove(context, JoinObjectPath(container, key));
    remove.Execute();
    // Already gone is what was asked for.
    if (remove.GetTransportError().Succeeded() && remove.GetStatus() == 404) continue;
    ThrowIfError(remove, QEL_LOCATION);
  }
}


// Lists the keys of one chunk set and deletes its chunk objects a batch at a
// time as the listing goes on. The delimiter keeps keys of deeper folders,
// which no chunk set has, out of the pages.
class ChunkKeyRemover final : public BlobEnumerator {
 public:
  // Example: prefix "set1" lists keys under "set1/" with delimiter "/". An empty prefix lists the
  // whole bucket, as for a chunk set that is a bucket of its own.
  ChunkKeyRemover(const std::shared_ptr<ConnectionContext>& context,
                  const std::string& container, const std::string& prefix)
      : BlobEnumerator(context, container, prefix.empty() ? std::string() : prefix + "/", "/"),
        context_(*context),
        container_(container),
        prefix_(prefix) {
    batch_.reserve(kMaxKeysPerDelete);
  }

  // Deletes what is left of the last batch.
  void Flush() {
    // An empty batch sends nothing, because RemoveObjects returns early when given no keys. A
    // Flush after an exact multiple of kMaxKeysPerDelete therefore costs no request.
    RemoveObjects(context_, container_, batch_);
    batch_.clear();
  }

 protected:
  bool ProcessFile(const Common::XmlNode& item) override {
    std::string key = ToUtf8String(GetMandatoryTagText(item, GetTraits().GetKeyElement()));
    // Keys that ChunkLayout does not accept as chunk names of this prefix are left in place.
    if (!ChunkLayout::IsChunkObjectName(prefix_, key)) return false;
    batch_.push_back(std::move(key));
    // A full batch is deleted at once, so memory stays bounded by one batch however large the set
    // is.
    if (batch_.size() == kMaxKeysPerDelete) Flush();
    return false;
  }

 private:
  // These refer to the caller's objects, which must outlive the remover; RemoveChunkObjects passes
  // its own arguments.
  const ConnectionContext& context_;
  const std::string& container_;
  const std::string& prefix_;
  std::vector<std::string> batch_;
};

}  // namespace

// Example: keys {"a", "b"} give
// <Delete><Quiet>true</Quiet><Object><Key>a</Key></Object><Object><Key>b</Key></Object></Delete>.
std::string BuildDeleteBody(const std::vector<std::string>& keys) {
  std::string body;
  body.reserve(kBodyReserve);
  // Quiet mode asks the store to list only the keys it failed to delete, so a full success can
  // answer with no Error elements at all.
  body += "<Delete><Quiet>true</Quiet>";
  for (const std::string& key : keys) {
    body += "<Object><Key>";
    AppendXmlCharacterData(body, key);
    body += "</Key></Object>";
  }
  body += "</Delete>";
  return body;
}

void CheckDeleteResult(const char* data, size_t size, const std::string& container) {
  // An empty answer has nothing to check.
  if (size == 0) return;
  std::unique_ptr<Common::XmlNode> root;
  ParseResponseBody(data, size, root);
  for (const std::unique_ptr<Common::XmlNode>& child : root->children) {
    if (child->name != "Error") continue;
    const Common::XmlNode* code = Common::FindChild(child.get(), "Code");
    const std::string codeText = code ? ToUtf8String(JoinText(*code)) : std::string();
    // A key that was already gone counts as deleted.
    if (codeText == "NoSuchKey") continue;
    const Common::XmlNode* key = Common::FindChild(child.get(), "Key");
    const Common::XmlNode* message = Common::FindChild(child.get(), "Message");
    const std::string path = JoinObjectPath(container, key ? ToUtf8String(JoinText(*key)) : "");
    // Only the first other error is reported, with the path as a parameter, for example "Cannot
    // delete bucket/x: AccessDenied (Access Denied)". A missing Code reads "no error code".
    std::string text = "Cannot delete " + path + ": " + (codeText.empty() ? "no error code" : codeText);
    if (message) text += " (" + ToUtf8String(JoinText(*message)) + ")";
    Common::ThrowError(Common::MakeParameterError(Common::FileError::kDelete.code,
                                                  ToUtf16String(text).c_str(), QEL_LOCATION,
                                                  {Common::ErrorParameter::Narrow("path", path.c_str())}));
  }
}

void RemoveObjects(const ConnectionContext& context, const std::string& container,
                   const std::vector<std::string>& keys) {
  // No keys means no request.
  if (keys.empty()) return;
  const std::string body = BuildDeleteBody(keys);
  RequestPost post(context, body.data(), body.size(), container);
  post.SetQueryParameter("delete", "");
  // The digest covers the exact body that is sent, so the body is built once and used for both the
  // request and its MD5.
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
  // A successful status can still carry per-key errors, so the body is checked after ThrowIfError.
  CheckDeleteResult(answer.GetData(), answer.GetSize(), container);
}

void RemoveChunkObjects(const std::shared_ptr<ConnectionContext>& context,
                        const std::string& container, const std::string& prefix) {
  ChunkKeyRemover remover(context, container, prefix);
  remover.Process();
  // Sends the last partial batch; without this call, up to kMaxKeysPerDelete minus one chunks
  // would remain.
  remover.Flush();
}

}  // namespace Network::Storage::S3
