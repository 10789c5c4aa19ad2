/*
 * Carries out the S3 environment operations, each as one or a few REST requests on the shared
 * connection context: bucket and object PUT, DELETE and HEAD, listings through enumerators, and a
 * HEAD-based stat. Most operations execute their request and turn any error into a thrown
 * Common::Error. The existence checks and bucket creation first pick out the statuses that mean
 * "not there" or "already there" and answer those without throwing. Only the stat path builds an
 * S3 File object, to learn what an interrupted removal or rename leaves at a name before reporting
 * it.
 */
#include "core/network/storage/s3/client/environment.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/account_logic.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/error_document.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "core/network/storage/common/rest/resource_enumerator.h"
#include "core/network/storage/common/rest/file_enumerator.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/traits.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "core/network/storage/s3/client/file.h"
#include "core/network/storage/s3/client/s3_file_enumerator.h"
#include "core/network/storage/s3/client/xml_text.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/s3/client/environment");

namespace Network::Storage::S3 {
namespace {

// Bucket creation in this region sends no location constraint body.
constexpr char kNoRegionConstraint[] = "us-east-1";

// True only when an answer actually arrived with 404 or 301. A transport failure is never taken as
// absence, so callers still throw for it through ThrowIfError.
bool IsMissing(const Request& request) {
  return request.GetTransportError().Succeeded() &&
         (request.GetStatus() == 404 || request.GetStatus() == 301);
}

// A 409 of a bucket creation is "already there" only when this account
// owns the bucket; another account's name or a conflicting operation in
// progress is a failure.
bool IsOwnedAlready(const Request& request) {
  if (request.GetTransportError().Failed() || request.GetStatus() != 409) return false;
  const ResponseReceiver& answer = request.GetReceiver();
  // The code is read from the answer's error document; any other code, or none, keeps the 409 a
  // failure.
  return ReadErrorCode(answer.GetData(), answer.GetSize()) == "BucketAlreadyOwnedByYou";
}

}  // namespace

// Example: region "eu-west-1" gives the CreateBucketConfiguration document whose
// LocationConstraint is eu-west-1, while "" and "us-east-1" give an empty string, so the PUT goes
// out with no body.
std::string BuildCreateBucketBody(const std::string& region) {
  std::string body;
  if (region.empty() || region == kNoRegionConstraint) return body;
  body += "<CreateBucketConfiguration xmlns=\"";
  body += kS3DocumentNamespace;
  body += "\"><LocationConstraint>";
  AppendXmlCharacterData(body, region);
  body += "</LocationConstraint></CreateBucketConfiguration>";
  return body;
}

Environment::Environment(std::shared_ptr<ConnectionContext> context,
                         std::u16string chunkStoragePath)
    : RestEnvironment(std::move(context)), chunkStoragePath_(std::move(chunkStoragePath)) {}

Environment::~Environment() = default;

void Environment::CreateContainer(const std::string& container, bool hidden) {
  const std::shared_ptr<ConnectionContext> context = GetConnectionContext();
  // The region comes from the connection's account logic, not from the container name.
  const std::string body = BuildCreateBucketBody(context->GetAccountLogic()->GetRegion());
  RequestPutFromExternalBuffer put(*context, body.data(), body.size(), container);
  // The hidden mark is a metadata header: the traits' metadata prefix joined with the hidden key,
  // set to "1".
  if (hidden) put.SetHeader(Concat(context->GetTraits()->GetMetadataPrefix(), MetadataKey::kHidden), "1");
  put.Execute();
  // This is checked before ThrowIfError so that an owned bucket returns normally, while any other
  // error, including other 409s, is thrown.
  if (IsOwnedAlready(put)) return;
  ThrowIfError(put, QEL_LOCATION);
}

void Environment::RemoveContainer(const std::string& container) {
  RequestDelete remove(*GetConnectionContext(), container);
  ExecuteChecked(remove, QEL_LOCATION);
}

std::shared_ptr<RestFile> Environment::CreateFileObject(const std::string& container,
                                                        const std::string& key, uint8_t truncate,
                                                        bool processIncomplete) {
  // shared_from_this needs this environment to be owned by a shared_ptr. The File holds that
  // pointer, so the environment outlives every file it makes.
  std::shared_ptr<RestEnvironment> self = shared_from_this();
  return std::make_shared<File>(std::move(self), container, key, truncate, processIncomplete);
}

void Environment::CreateDirectory(const std::string& container, const std::string& key) {
  // A bodiless PUT at the joined path makes a zero-length object; the caller supplies the key's
  // trailing "/".
  RequestPutNoBody put(*GetConnectionContext(), JoinObjectPath(container, key));
  ExecuteChecked(put, QEL_LOCATION);
}

void Environment::RemoveDirectory(const std::string& container, const std::string& key) {
  RequestDelete remove(*GetConnectionContext(), JoinObjectPath(container, key));
  ExecuteChecked(remove, QEL_LOCATION);
}

bool Environment::IsDirectoryEmpty(const std::string& container, const std::string& prefix) {
  FileExistenceChecker check(GetConnectionContext(), container, prefix);
  check.Process();
  // Emptiness rests on Found() alone, while DoesPrefixExist also accepts MarkerFound(), so the two
  // can disagree for the same prefix.
  return !check.Found();
}

void Environment::EnumerateContainers(DirEntryMap& entries) {
  ContainerEnumerator listing(GetConnectionContext(), IsAdministrator(), entries);
  listing.Process();
}

void Environment::EnumerateFiles(DirEntryMap& entries, const std::string& container,
                                 const std::string& prefix) {
  FileEnumerator listing(GetConnectionContext(), entries, container, prefix);
  listing.Process();
}

DirEntry Environment::GetDirectoryEntryForRegularFile(const std::string& container,
                                                      const std::string& key) {
  const std::shared_ptr<ConnectionContext> context = GetConnectionContext();
  // One HEAD supplies both the raw blob properties, used for rename marks and the modification
  // time, and the file properties derived from them.
  const BlobProperties blob = RequestProperties(*context, JoinObjectPath(container, key));
  const std::shared_ptr<FileProperties> properties = FileProperties::FromBlobProperties(blob);
  // Only a file with a pending deletion, chunks to delete or rename marks takes this path; any
  // other file is reported straight from the HEAD.
  if (properties->IsToDelete() || !properties->GetChunksToDelete().empty() || blob.HasRenameMarks()) {
    // A stat only reads: the recovery tells what an interrupted removal or
    // rename leaves at the name once finished, and changes nothing; the
    // finishing is for a call that changes the name.
    std::shared_ptr<RestFile> file = CreateFileObject(container, key, 0, true);
    file->LeaveRecoveryToWriters();
    bool gone = false;
    try {
      file->AdoptProperties(blob);
    } catch (const Common::Error& error) {
      // Only not-found means the name is gone; every other error from adopting the properties
      // propagates unchanged.
      if (error.Code() != Common::FileError::kNotFound.code) throw;
      gone = true;
    }
    // This runs whether or not adopting succeeded, and before the not-found decision.
    file->AbortIncompleteOperations();
    // A removal, or a rename that reached its target, hides the file; its
    // head with its bytes is still there after a stale chunk set went.
    if (gone || properties->IsToDelete())
      Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
  }
  DirEntry entry;
  entry.type = DirEntry::kObject;
  entry.size = properties->GetSize();
  entry.allocatedSize = entry.size;
  entry.modificationTime = static_cast<int64_t>(blob.ParseLastModified());
  // A size with its top bit set, such as 2^63, is negative as int64_t and is reported as not found
  // rather than as a huge file.
  if (static_cast<int64_t>(entry.size) < 0)
    Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
  return entry;
}

bool Environment::DoesContainerExist(const std::string& container) {
  const std::shared_ptr<ConnectionContext> context = GetConnectionContext();
  // For the Mudoh account logic no request is sent, and every bucket counts as present.
  if (dynamic_cast<const AccountLogicMudoh*>(context->GetAccountLogic().get())) return true;
  RequestHead head(*context, container);
  head.Execute();
  // Any other failure, such as 403, throws instead of answering false.
  if (IsMissing(head)) return false;
  ThrowIfError(head, QEL_LOCATION);
  return true;
}

bool Environment::DoesPrefixExist(const std::string& container, const std::string& prefix) {
  FileExistenceChecker check(GetConnectionContext(), container, prefix);
  check.Process();
  // Either a marker object or any other found key makes the prefix exist.
  return check.MarkerFound() || check.Found();
}

bool Environment::DoesFileExist(const std::string& container, const std::string& key) {
  RequestHead head(*GetConnectionContext(), JoinObjectPath(container, key));
  head.Execute();
  // The same status rule as for buckets, applied to the object path container/key.
  if (IsMissing(head)) return false;
  ThrowIfError(head, QEL_LOCATION);
  return true;
}

}  // namespace Network::Storage::S3
