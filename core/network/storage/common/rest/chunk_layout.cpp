#include "core/network/storage/common/rest/chunk_layout.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/rest/chunk_layout");

namespace Network::Storage::ChunkLayout {
namespace {
[[noreturn]] void NotYet(Common::ErrorLocation location) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, location));
}
}  // namespace

std::string GetChunkName(const FileLayout&, uint64_t) { NotYet(QEL_LOCATION); }
WritePlacement GetChunkAttributesToWrite(const FileLayout&, uint64_t, uint64_t) { NotYet(QEL_LOCATION); }
ObjectSpan GetChunkAttributesToRead(const FileLayout&, uint64_t, uint64_t) { NotYet(QEL_LOCATION); }
uint32_t GetDefaultChunkSize(uint32_t) { NotYet(QEL_LOCATION); }
uint32_t ChooseChunkSize(const FileLayout&, uint32_t) { NotYet(QEL_LOCATION); }
AppendStart GetAppendStart(const FileLayout&) { NotYet(QEL_LOCATION); }
std::string MakeChunkSetName() { NotYet(QEL_LOCATION); }
std::string MakeChunkSetBase(std::string_view, std::string_view) { NotYet(QEL_LOCATION); }

}  // namespace Network::Storage::ChunkLayout
