#include "core/network/storage/common/rest/environment.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/network/storage/common/connection_context.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/environment");

namespace Network::Storage {
namespace {
[[noreturn]] void NotYet(Common::ErrorLocation location) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, location));
}
}  // namespace

RestEnvironment::RestEnvironment(std::shared_ptr<ConnectionContext> context) : context_(std::move(context)) {}
RestEnvironment::~RestEnvironment() = default;
void RestEnvironment::ListDirectory(const std::u16string&, DirEntryMap&) { NotYet(QEL_LOCATION); }
void RestEnvironment::GetDirectoryEntry(DirEntry&, const std::u16string&) { NotYet(QEL_LOCATION); }
void RestEnvironment::RemoveFile(const std::u16string&) { NotYet(QEL_LOCATION); }
void RestEnvironment::RenameFile(const std::u16string&, const std::u16string&) { NotYet(QEL_LOCATION); }
void RestEnvironment::GetDriveSize() { NotYet(QEL_LOCATION); }
std::shared_ptr<File> RestEnvironment::OpenFile(const std::u16string&, uint32_t) { NotYet(QEL_LOCATION); }
void RestEnvironment::CreateDirectory(const std::u16string&) { NotYet(QEL_LOCATION); }
void RestEnvironment::RemoveDirectory(const std::u16string&) { NotYet(QEL_LOCATION); }
std::shared_ptr<TaskManager> RestEnvironment::GetTaskManager() const { return context_->GetTaskManager(); }
uint64_t RestEnvironment::GetLockRenewalInterval() const { NotYet(QEL_LOCATION); }
uint64_t RestEnvironment::GetMetadataUpdateInterval() const { NotYet(QEL_LOCATION); }
std::u16string RestEnvironment::GetChunkStoragePrefix() const { return std::u16string(); }
void RestEnvironment::TranslatePosixPath(const std::u16string&, std::string&, std::string&) const { NotYet(QEL_LOCATION); }
bool RestEnvironment::DoesDirectoryExist(const std::string&, const std::string&) { NotYet(QEL_LOCATION); }
void RestEnvironment::EnsureContainerExists(const std::string&, bool) { NotYet(QEL_LOCATION); }
void RestEnvironment::EnsureDirectoryExists(const std::string&, const std::string&) { NotYet(QEL_LOCATION); }
void RestEnvironment::EnsurePathExists(const std::u16string&, bool) { NotYet(QEL_LOCATION); }
void RestEnvironment::EnsureStorageExists() { NotYet(QEL_LOCATION); }
bool RestEnvironment::IsAdministrator() const { return context_->IsAdministrator(); }
void RestEnvironment::OnChunkSetCreated(std::string_view) const {}

}  // namespace Network::Storage
