// RestFile: removal, rename, creation, truncation and the deletion of chunk
// sets. Each step that an interruption could leave half done is preceded by
// a mark in the head's metadata that the next open with recovery acts on.
#include <memory>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/guid.h"
#include "core/common/mutex.h"
#include "core/common/trace.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/blob_properties.h"
#include "core/network/storage/common/rest/chunk_layout.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/rest/resource_enumerator.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/xml_response.h"
#include "core/network/storage/common/traits.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/file");

namespace Network::Storage {

namespace {

// Every key under a prefix, without a delimiter.
class KeyLister final : public BlobEnumerator {
 public:
  KeyLister(std::shared_ptr<ConnectionContext> context, std::string container, std::string prefix)
      : BlobEnumerator(std::move(context), std::move(container), std::move(prefix), "") {}

  std::vector<std::string> keys;

 protected:
  bool ProcessFile(const Common::XmlNode& item) override {
    keys.push_back(ToUtf8String(GetMandatoryTagText(item, GetTraits().GetKeyElement())));
    return false;
  }
};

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
  // The old record still describes the set: the new one has sizes 0.
  DeleteChunkSetByPath(oldChunks, *old);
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
  ReadPropertiesLocked();
  const std::string chunks = properties_->GetChunks();
  if (!chunks.empty()) {
    // Marked first: a removal interrupted after the chunks went is finished
    // by the next open rather than leaving a head that reads as zeros.
    if (!properties_->IsToDelete()) {
      auto marked = std::make_shared<FileProperties>(*properties_);
      marked->SetToDelete();
      RewriteMetadataLocked(std::move(marked));
    }
    DeleteChunkSetByPath(chunks, *properties_);
  }
  RequestDelete remove(GetConnectionContext(), objectPath_);
  ExecuteChecked(remove, QEL_LOCATION);
  properties_.reset();
}

void RestFile::Rename(const std::string& container, const std::string& key) {
  const std::string operationId = UpperGuidText();
  Common::MutexLocker state(&stateMutex_);
  ReadPropertiesLocked();
  properties_->SetOperationId(operationId);
  auto destination = std::make_shared<FileProperties>(*properties_);
  const std::string target = JoinObjectPath(container, key);
  if (target == objectPath_) return;

  properties_->SetCopyTo(target);
  destination->SetCopyFrom(objectPath_);
  std::string etag;
  CopyToTarget(*destination, target, true, etag);

  RequestDelete removeSource(GetConnectionContext(), objectPath_);
  ExecuteChecked(removeSource, QEL_LOCATION);
  properties_.reset();

  RequestPutNoBody update(GetConnectionContext(), target);
  PrepareMetadataUpdateRequest(update, target, etag);
  destination->SetCopyFrom(std::string());
  destination->SetOperationId(std::string());
  const std::string stale = destination->GetChunksToDelete();
  if (!stale.empty()) {
    // The old target's chunk set; the mark stays on the target head until
    // the set is gone, so a failure here is finished by a later open.
    if (stale != destination->GetChunks()) ListAndDeleteChunkSet(stale);
    destination->SetChunksToDelete(std::string());
  }
  destination->WriteMetadata(update);
  ExecuteChecked(update, QEL_LOCATION);
}

void RestFile::DeleteChunkSetByPath(const std::string& base, const FileProperties& owner) {
  std::string container, prefix;
  SplitContainerPath(base, container, prefix);
  try {
    DeleteChunkSet(container, prefix, owner);
  } catch (const Common::Error& error) {
    if (error.Code() != Common::FileError::kNotFound.code) throw;
  }
}

void RestFile::ListAndDeleteChunkSet(const std::string& base) {
  std::string container, prefix;
  SplitContainerPath(base, container, prefix);
  try {
    KeyLister lister(environment_->GetConnectionContext(), container,
                     prefix.empty() ? std::string() : prefix + "/");
    lister.Process();
    for (const std::string& key : lister.keys) {
      RequestDelete remove(GetConnectionContext(), JoinObjectPath(container, key));
      remove.Execute();
      if (remove.GetStatus() != 404) ThrowIfError(remove, QEL_LOCATION);
    }
    if (prefix.empty()) environment_->RemoveContainer(container);
  } catch (const Common::Error& error) {
    if (error.Code() != Common::FileError::kNotFound.code) throw;
  }
}

void RestFile::DeleteStaleChunks(const std::string& base) {
  // Nobody knows the sizes of the file that wrote the set: delete what is
  // there. The mark goes only once the set is gone, so a failure here is
  // tried again by a later open.
  try {
    Common::MutexLocker state(&stateMutex_);
    if (properties_ && base == properties_->GetChunks()) {
      properties_->SetChunksToDelete(std::string());
      return;
    }
    ListAndDeleteChunkSet(base);
    if (properties_ && properties_->GetChunksToDelete() == base)
      properties_->SetChunksToDelete(std::string());
  } catch (const Common::Error& error) {
    Common::LogError(Common::kTraceInfo, error);
  }
}

}  // namespace Network::Storage
