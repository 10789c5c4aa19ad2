#include "core/network/storage/s3/client/file.h"

#include <memory>
#include <vector>

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/message_catalogue.h"
#include "core/common/trace.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/account_logic.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/head_copy.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/rest_errors.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/network/storage/common/traits.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "core/network/storage/s3/client/client_factory.h"
#include "core/network/storage/s3/client/multiple_objects_remover.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/s3/client/file");

namespace Network::Storage::S3 {
namespace {

// The root of the document that answers a copy the store made.
constexpr char kCopyResultElement[] = "CopyObjectResult";

void SetProviderHeader(Request& request, const char* name, const std::string& value) {
  request.SetHeader(Concat(request.GetContext().GetTraits()->GetHeaderPrefix(), name), value);
}

// "riak" has no server-side copy that keeps working on the heads written
// here: its renames download the head and upload it under the new name.
bool CopiesByUpload(const ConnectionContext& context) {
  const auto* logic = dynamic_cast<const AccountLogicAmzV2*>(context.GetAccountLogic().get());
  return logic && logic->GetFlavour() == kFlavourRiak;
}

// Sends the request that puts the head at the target. Its error tells
// whether the target may hold the copy: a refusal means it does not, a
// lost answer or a server error (also one inside a 2xx answer) that it
// cannot be told.
void ExecuteHeadCopy(Request& request, Common::ErrorLocation location) {
  try {
    ExecuteChecked(request, location);
  } catch (const Common::Error& error) {
    if (request.GetTransportError().Succeeded() && GetHttpStatus(error) < 500) throw;
    Common::ThrowError(WithHeadCopy(error, HeadCopy::kCannotTell, location));
  }
}

// The entity tag of the head that `executed` put at the target, read from
// the answer that says the store made it: the result document of a copy,
// the ETag of an upload. A success without it (empty, cut off, another
// document) is an answer lost: the target may hold the copy or not.
std::string ReadCopiedETag(const Request& executed, bool byUpload, Common::ErrorLocation location) {
  try {
    if (!byUpload) {
      std::unique_ptr<Common::XmlNode> root;
      ParseResponseBody(executed.GetReceiver(), root);
      if (root->name != kCopyResultElement)
        Common::ThrowError(Common::Error(RestError::kMandatoryTag.code,
                                         Common::GetMessageText(RestError::kMandatoryTag.message),
                                         kCopyResultElement, location));
    }
    return executed.GetContext().GetTraits()->ReadETag(executed);
  } catch (const Common::Error& error) {
    Common::ThrowError(WithHeadCopy(error, HeadCopy::kCannotTell, location));
  }
}

}  // namespace

File::File(std::shared_ptr<RestEnvironment> environment, std::string container, std::string key,
           uint8_t truncateOnFirstWrite, bool processIncomplete)
    : RestFile(std::move(environment), std::move(container), std::move(key), truncateOnFirstWrite,
               processIncomplete) {}

void File::PrepareMetadataUpdateRequest(Request& request, const std::string& sourcePath,
                                        const std::string& etag) {
  SetProviderHeader(request, "copy-source", UrlEncode("/" + sourcePath, false));
  SetProviderHeader(request, "metadata-directive", "REPLACE");
  // Whatever holds the name by the time the copy arrives keeps its head
  // unless it is the head the caller saw: the store answers 412.
  if (!etag.empty()) SetProviderHeader(request, "copy-source-if-match", etag);
}

void File::PrepareCreateRequest(Request& request) {
  SetProviderHeader(request, "copy-source-if-none-match", "*");
}

void File::PrepareUploadRequest(Request& /*request*/) {}

void File::DeleteChunkSet(const std::string& container, const std::string& keyPrefix) {
  RemoveChunkObjects(GetEnvironment()->GetConnectionContext(), container, keyPrefix);
  // A chunk set without key prefix is a bucket of its own.
  if (!keyPrefix.empty()) return;
  try {
    GetEnvironment()->RemoveContainer(container);
  } catch (const Common::Error& error) {
    // Objects that are no chunks of the set keep the bucket; they are not
    // this file's to delete, and the file must still be removable.
    if (error.Code() != Common::FileError::kAccessDenied.code) throw;
    QEL_TRACE("chunk set bucket '%s' holds other objects: left in place", container.c_str());
  }
}

std::string File::GetChunkSetPrefix() { return GetContainerName(); }

void File::CopyToTarget(FileProperties& properties, const std::string& target, bool replace,
                        std::string& etag) {
  const ConnectionContext& context = GetConnectionContext();
  std::shared_ptr<FileProperties> existing;
  try {
    // With recovery: the target's own interrupted operations end first.
    existing = OpenAuxiliaryFile(target, true)->GetProperties();
  } catch (const Common::Error& error) {
    if (error.Code() != Common::FileError::kNotFound.code) throw;
  }
  if (existing) {
    if (!replace) Common::ThrowError(Common::MakePathError(Common::FileError::kExists, target, QEL_LOCATION));
    // The replaced file's chunks go once the new head is in place.
    properties.SetChunksToDelete(existing->GetChunks());
  }

  if (CopiesByUpload(context)) {
    const uint64_t length = GetProperties()->GetContentLength();
    std::vector<uint8_t> head(length, 0);
    uint64_t done = 0;
    Read(0, head.data(), length, done, 1);
    // A short read must not become the target's content.
    if (done != length)
      Common::ThrowError(Common::MakePathError(Common::FileError::kCorrupted, GetObjectPath(), QEL_LOCATION));
    AbortIncompleteOperations();
    RequestPutFromExternalBuffer put(context, head.data(), head.size(), target);
    SetProviderHeader(put, "metadata-directive", "REPLACE");
    properties.WriteMetadata(put);
    ExecuteHeadCopy(put, QEL_LOCATION);
    etag = ReadCopiedETag(put, true, QEL_LOCATION);
    return;
  }

  RequestPutNoBody copy(context, target);
  SetProviderHeader(copy, "metadata-directive", "REPLACE");
  SetProviderHeader(copy, "copy-source",
                    UrlEncode(context.GetAccountLogic()->GetResourcePath(GetObjectPath()), false));
  properties.WriteMetadata(copy);
  ExecuteHeadCopy(copy, QEL_LOCATION);
  etag = ReadCopiedETag(copy, false, QEL_LOCATION);
}

}  // namespace Network::Storage::S3
