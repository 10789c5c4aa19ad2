// RestFile: removal, rename, creation, truncation and the deletion of chunk
// sets. Each step that an interruption could leave half done is preceded by
// a mark in the head's metadata that the next open with recovery acts on.
#include <memory>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/guid.h"
#include "core/common/mutex.h"
#include "core/common/trace.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/head_copy.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/traits.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file");

namespace Network::Storage {

namespace {

// What removing needs of a head whose numbers cannot be used: its chunk set
// is found by listing, not by counting, so none of them is read.
std::shared_ptr<FileProperties> RecordForRemoval(const BlobProperties& blob) {
  auto record = std::make_shared<FileProperties>();
  record->SetChunks(blob.GetChunks());
  record->SetETag(blob.GetETag());
  if (blob.IsToDelete()) record->SetToDelete();
  return record;
}

// Whether the store's answer says that no chunk set can exist where a head
// names one: a bucket that does not exist (404, whose body is never read),
// one that lives elsewhere (301; the request layer gives both as 0x40011),
// or one the store refuses outright, told by the error's code, since the
// same statuses also say "not now" (a clock too far off, a request too
// slow). An error document inside a 2xx answer says nothing that can be
// relied on.
bool SaysNoChunkSetThere(const Common::Error& error) {
  const ErrorDocumentAnswer answer = GetErrorDocument(error);
  if (answer.sentStatus >= 200 && answer.sentStatus <= 299) return false;
  if (error.Code() == Common::FileError::kNotFound.code) return true;
  for (const char* code : {"AccessDenied", "AllAccessDisabled", "InvalidBucketName", "NoSuchBucket",
                           "PermanentRedirect"}) {
    if (answer.code == code) return true;
  }
  return false;
}

// Whether `path` (container/key) names a head other than `own`.
bool IsOtherHead(const std::string& path, const std::string& own) {
  return path != own && path.find('/') != std::string::npos;
}

// Whether `head` carries `markKey` = `mark` with `operationId`: a half of
// that one rename.
bool CarriesMark(const BlobProperties& head, const char* markKey, const std::string& mark,
                 const std::string& operationId) {
  return head.GetMetadataString(markKey) == mark &&
         head.GetMetadataString(MetadataKey::kOperationId) == operationId;
}

// Whether `head` names the chunk set `chunks` and records `size`. No two
// files are ever given one set, so such a head is the other half of a
// rename of that file, unless it was appended to since.
bool NamesChunkSetAtSize(const BlobProperties& head, const std::string& chunks, uint64_t size) {
  uint64_t recorded = 0;
  return head.GetChunks() == chunks && head.GetMetadataInteger(MetadataKey::kSize, recorded) && recorded == size;
}

std::string UpperGuidText() {
  Common::Guid guid;
  Common::MakeRandomGuid(guid, 0);
  char text[Common::kGuidTextBytes];
  Common::FormatGuid(text, guid);
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

std::shared_ptr<RestFile> RestFile::OpenAuxiliaryFile(const std::string& path,
                                                      bool processIncomplete) {
  const size_t slash = path.find('/');
  if (slash == std::string::npos)
    Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
  return environment_->CreateFileObject(path.substr(0, slash), path.substr(slash + 1), 0,
                                        processIncomplete);
}

void RestFile::EnsureBaseFolderExists() {
  const size_t slash = objectPath_.rfind('/');
  if (slash == std::string::npos) return;
  std::string container, key;
  SplitContainerPath(objectPath_.substr(0, slash), container, key);
  if (!environment_->DoesDirectoryExist(container, key))
    Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
}

bool RestFile::CreateEmptyFile() {
  EnsureBaseFolderExists();
  const ConnectionContext& context = GetConnectionContext();
  RequestPutNoBody put(context, objectPath_);
  PrepareCreateRequest(put);
  std::shared_ptr<FileProperties> record = NewFileProperties(
      ChunkLayout::GetDefaultChunkSize(context.GetClientSettings().FileChunkSize));
  record->WriteMetadata(put);
  put.Execute();
  const uint64_t status = put.GetStatus();
  if (put.GetTransportError().Succeeded() && status == 412) return false;
  ThrowIfError(put, QEL_LOCATION);
  record->SetETag(context.GetTraits()->ReadETag(put));
  Common::MutexLocker state(&stateMutex_);
  properties_ = record;
  logicalSize_ = 0;
  physicalSize_ = 0;
  chunkSize_ = record->GetChunkSize();
  notExisting_ = false;
  truncateOnFirstWrite_ = false;
  return true;
}

void RestFile::Truncate() {
  RequestPutNoBody put(GetConnectionContext(), objectPath_);
  PrepareUploadRequest(put);
  Common::MutexLocker state(&stateMutex_);
  ReadPropertiesLocked();
  if (logicalSize_ == 0) return;
  const std::shared_ptr<FileProperties> old = properties_;
  const std::string oldChunks = old->GetChunks();
  auto record = std::make_shared<FileProperties>(*old);
  record->SetContentLength(0);
  if (!oldChunks.empty()) {
    record->SetChunks(std::string());
    record->SetChunksToDelete(oldChunks);
  }
  ProcessRequestWithActualSize(0, 0, record, put);
  if (oldChunks.empty()) return;
  DeleteChunkSetByPath(oldChunks);
  if (properties_->GetChunksToDelete() == oldChunks) {
    auto cleared = std::make_shared<FileProperties>(*properties_);
    cleared->SetChunksToDelete(std::string());
    RewriteMetadataLocked(std::move(cleared));
  }
}

void RestFile::Remove() {
  Common::MutexLocker state(&stateMutex_);
  RemoveLocked();
}

void RestFile::RemoveLocked() {
  try {
    ReadPropertiesLocked();
  } catch (const Common::Error& error) {
    if (!IsUnusableSizeError(error)) throw;
    properties_ = RecordForRemoval(RequestProperties(GetConnectionContext(), objectPath_));
  }
  const std::string chunks = properties_->GetChunks();
  if (!chunks.empty()) {
    // Marked first: a removal interrupted after the chunks went is finished
    // by the next open rather than leaving a head that reads as zeros.
    if (!properties_->IsToDelete()) {
      auto marked = std::make_shared<FileProperties>(*properties_);
      marked->SetToDelete();
      RewriteMetadataLocked(std::move(marked));
    }
    DeleteChunkSetByPath(chunks);
  }
  // Only while the name still holds the head this removal marked: another
  // mount may have put a file of its own there meanwhile.
  if (!DeleteHeadOnly(objectPath_, properties_->GetETag())) {
    properties_.reset();
    Common::ThrowError(Common::MakePathError(Common::FileError::kChanged, objectPath_, QEL_LOCATION));
  }
  properties_.reset();
}

void RestFile::Rename(const std::string& container, const std::string& key) {
  const std::string operationId = UpperGuidText();
  Common::MutexLocker state(&stateMutex_);
  ReadPropertiesLocked();
  const std::string target = JoinObjectPath(container, key);
  if (target == objectPath_) return;

  // The source names its target before the copy: once the copy exists both
  // heads name one chunk set, and the marks on both let the next open of
  // either name tell the halves of this rename from any other file.
  auto source = std::make_shared<FileProperties>(*properties_);
  source->SetCopyTo(target);
  source->SetOperationId(operationId);
  RewriteMetadataLocked(source);
  const std::string sourceETag = properties_->GetETag();
  auto destination = std::make_shared<FileProperties>(*source);
  destination->SetCopyTo(std::string());
  destination->SetCopyFrom(objectPath_);
  std::string etag;
  try {
    // Its error says whether the store may hold the copy (HeadCopy).
    CopyToTarget(*destination, target, true, etag);
  } catch (...) {
    // The next use reads the head again.
    properties_.reset();
    throw;
  }
  properties_.reset();
  // The store answered the copy: the target holds the file. Whatever fails
  // from here on is finished by the next open of either name that writes,
  // and the error says that the copy was made.
  try {
    FinishRenameLocked(target, etag, sourceETag, *destination);
  } catch (const Common::Error& error) {
    Common::ThrowError(WithHeadCopy(error, HeadCopy::kMade, QEL_LOCATION));
  }
}

void RestFile::FinishRenameLocked(const std::string& target, const std::string& etag,
                                  const std::string& sourceETag, FileProperties& destination) {
  // Already gone: the recovery of an open of the target finished it.
  DeleteHeadOnly(objectPath_, sourceETag);
  RequestPutNoBody update(GetConnectionContext(), target);
  PrepareMetadataUpdateRequest(update, target, etag);
  destination.SetCopyFrom(std::string());
  destination.SetOperationId(std::string());
  const std::string stale = destination.GetChunksToDelete();
  if (!stale.empty()) {
    // The old target's chunk set; the mark stays on the target head until
    // the set is gone, so a failure here is finished by a later open.
    if (stale != destination.GetChunks()) DeleteChunkSetByPath(stale);
    destination.SetChunksToDelete(std::string());
  }
  destination.WriteMetadata(update);
  ExecuteChecked(update, QEL_LOCATION);
}

void RestFile::DeleteChunkSetByPath(const std::string& base) {
  std::string container, prefix;
  SplitContainerPath(base, container, prefix);
  // The path comes from a head's metadata, which any client may write: only
  // one of the form this system gives chunk sets is acted on, so that no
  // mark can have a folder or a bucket emptied.
  if (!ChunkLayout::IsChunkSetBase(container, prefix)) {
    QEL_TRACE("'%s' of '%s' is no chunk set: nothing deleted", base.c_str(), objectPath_.c_str());
    return;
  }
  try {
    DeleteChunkSet(container, prefix);
  } catch (const Common::Error& error) {
    // Nothing of this file's can be there, and failing would leave a head
    // that, once marked as to be deleted, neither opens nor goes. Answers
    // that may pass (busy, throttled, a skewed clock, server and transport
    // failures) still fail: the mark has the next call try again.
    if (!SaysNoChunkSetThere(error)) throw;
    QEL_TRACE("chunk set '%s' of '%s' cannot be in the store (error 0x%x, HTTP status %llu, "
              "code '%s'): nothing deleted",
              base.c_str(), objectPath_.c_str(), error.Code(),
              static_cast<unsigned long long>(GetHttpStatus(error)), GetErrorDocument(error).code.c_str());
  }
}

bool RestFile::DeleteStaleChunks(const std::string& base) {
  Common::MutexLocker state(&stateMutex_);
  try {
    if (!properties_ || base != properties_->GetChunks()) DeleteChunkSetByPath(base);
  } catch (const Common::Error& error) {
    // The mark stays for a later attempt.
    Common::LogError(Common::kTraceInfo, error);
    return false;
  }
  if (properties_ && properties_->GetChunksToDelete() == base)
    properties_->SetChunksToDelete(std::string());
  return true;
}

void RestFile::LeaveRecoveryToWriters() {
  Common::MutexLocker state(&stateMutex_);
  recoveryWrites_ = false;
}

void RestFile::RecoverLocked(const BlobProperties& blob) {
  const std::string operationId = blob.GetMetadataString(MetadataKey::kOperationId);
  const std::string copyTo = UrlDecode(blob.GetMetadataString(MetadataKey::kCopyTo));
  const std::string copyFrom = UrlDecode(blob.GetMetadataString(MetadataKey::kCopyFrom));
  const bool toDelete = properties_->IsToDelete();

  // First every look at the other name of a rename; one that cannot tell
  // throws here, before anything is changed.
  // The target holds the same operation id and names this head, or names
  // these chunks (its marks already cleared, and perhaps appended to since):
  // the copy was stored, so the file lives on there, and this head is the
  // rename's leftover. Otherwise the rename never reached its copy.
  const bool renamedAway =
      !toDelete && !copyTo.empty() &&
      IsRenamePartner(copyTo, MetadataKey::kCopyFrom, operationId, properties_->GetChunks(),
                      PartnerSize::kAny);

  if (!recoveryWrites_) {
    // What the name holds once the work is done; the work is a writer's.
    if (toDelete || renamedAway)
      Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
    if (!copyFrom.empty()) EndEarlierBuildsRenameLocked(blob, copyFrom, operationId);
    return;
  }

  // The source head of this rename may still be there, naming these
  // chunks: it goes alone. Any other object at that name is not ours.
  // Builds that did not mark the source leave the shared chunk set and the
  // size as the only sign; no two files are ever given one set otherwise.
  // A source appended to since has a size of its own: it is a file, and
  // deleting its head would lose what was appended.
  std::string sourceETag;
  const bool sourceLeft =
      !toDelete && !renamedAway && !copyFrom.empty() &&
      IsRenamePartner(copyFrom, MetadataKey::kCopyTo, operationId, properties_->GetChunks(),
                      PartnerSize::kSame, &sourceETag);

  const std::string stale = properties_->GetChunksToDelete();
  // A mark the read dropped (it named the file's own set) goes too.
  bool rewrite = stale.empty() && !blob.GetChunksToDelete().empty();
  if (!stale.empty()) rewrite = DeleteStaleChunks(stale);
  if (toDelete) {
    RemoveLocked();
    Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
  }
  if (renamedAway) {
    // Only this rename's head goes, never a head another mount has put here
    // since it was read: that one is left as it is, and the name reported
    // as changed.
    if (!DeleteOwnHeadIfStill(MetadataKey::kCopyTo, blob.GetMetadataString(MetadataKey::kCopyTo),
                              operationId)) {
      properties_.reset();
      Common::ThrowError(Common::MakePathError(Common::FileError::kChanged, objectPath_, QEL_LOCATION));
    }
    Common::ThrowError(Common::MakeError(Common::FileError::kNotFound, QEL_LOCATION));
  }
  if (!copyTo.empty() || !copyFrom.empty()) rewrite = true;
  // The look just made is the read right before this DELETE; its entity tag
  // keeps it from reaching a head put there since.
  if (sourceLeft) DeleteHeadOnly(copyFrom, sourceETag);
  if (!rewrite) return;
  try {
    RewriteMetadataLocked(std::make_shared<FileProperties>(*properties_));
  } catch (const Common::Error& error) {
    // The marks stay; the next open with recovery finds their work done.
    Common::LogError(Common::kTraceInfo, error);
  }
}

void RestFile::EndEarlierBuildsRenameLocked(const BlobProperties& blob, const std::string& source,
                                            const std::string& operationId) {
  const std::string chunks = properties_->GetChunks();
  if (chunks.empty() || operationId.empty() || !IsOtherHead(source, objectPath_)) return;
  try {
    const ConnectionContext& context = GetConnectionContext();
    // Builds that did not mark the source left it unmarked, naming this
    // chunk set at this size; removing or replacing it then takes this
    // file's chunks, and nothing at that name tells. A source this build
    // renames carries its marks from before the copy until it is deleted.
    const std::optional<BlobProperties> left = RequestPropertiesIfAny(context, source);
    if (!left || left->IsToDelete() || left->HasRenameMarks() ||
        !NamesChunkSetAtSize(*left, chunks, properties_->GetSize()))
      return;
    // This head read again: still the target of this rename, so the source
    // was seen while the rename was unfinished. Its marks, once cleared,
    // never come back with this operation id; without this look, a head
    // read before this name was renamed back onto the source would have
    // the finished file's head deleted.
    const std::optional<BlobProperties> again = RequestPropertiesIfAny(context, objectPath_);
    if (!again || again->GetChunks() != chunks ||
        !CarriesMark(*again, MetadataKey::kCopyFrom, blob.GetMetadataString(MetadataKey::kCopyFrom), operationId))
      return;
    QEL_TRACE("'%s' is what an earlier build's rename to '%s' left: its head goes alone", source.c_str(),
              objectPath_.c_str());
    DeleteHeadOnly(source, left->GetETag());
  } catch (const Common::Error& error) {
    // This name reads the same either way; a later reader or writer tries again.
    Common::LogError(Common::kTraceInfo, error);
  }
}

bool RestFile::IsRenamePartner(const std::string& other, const char* markKey,
                               const std::string& operationId, const std::string& sharedChunks,
                               PartnerSize size, std::string* etag) {
  if ((operationId.empty() && sharedChunks.empty()) || !IsOtherHead(other, objectPath_)) return false;
  // Only the store's "no such object" tells that no half of a rename is
  // there. A refusal (denied, invalid, throttled), a server error or a lost
  // answer tells nothing: deciding on it could delete the chunk set that a
  // head names, so the recovery stops with that error.
  const std::optional<BlobProperties> found = RequestPropertiesIfAny(GetConnectionContext(), other);
  if (!found) return false;
  const BlobProperties& blob = *found;
  if (etag) *etag = blob.GetETag();
  if (!sharedChunks.empty() && (size == PartnerSize::kAny ? blob.GetChunks() == sharedChunks
                                                          : NamesChunkSetAtSize(blob, sharedChunks, properties_->GetSize())))
    return true;
  return !operationId.empty() && CarriesMark(blob, markKey, UrlEncode(objectPath_, false), operationId);
}

bool RestFile::DeleteOwnHeadIfStill(const char* markKey, const std::string& mark,
                                    const std::string& operationId) {
  const std::optional<BlobProperties> blob = RequestPropertiesIfAny(GetConnectionContext(), objectPath_);
  if (!blob) return true;
  if (!CarriesMark(*blob, markKey, mark, operationId)) return false;
  return DeleteHeadOnly(objectPath_, blob->GetETag());
}

bool RestFile::DeleteHeadOnly(const std::string& path, const std::string& etag) {
  RequestDelete remove(GetConnectionContext(), path);
  if (!etag.empty()) remove.SetHeader("If-Match", etag);
  remove.Execute();
  if (remove.GetTransportError().Succeeded()) {
    const uint64_t status = remove.GetStatus();
    if (status == 404) return true;
    if (status == 412) return false;
    if (status == 501 && !etag.empty()) {
      // A store without conditional deletes: the head was read right before.
      QEL_TRACE("conditional DELETE of '%s' not supported: sent without its condition", path.c_str());
      return DeleteHeadOnly(path, std::string());
    }
  }
  ThrowIfError(remove, QEL_LOCATION);
  return true;
}

}  // namespace Network::Storage
