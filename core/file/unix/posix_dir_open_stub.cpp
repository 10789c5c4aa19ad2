/*
 * Definitions of posix_dir's open operations. Each one returns null without opening anything and
 * without touching the directory's pending error.
 */
#include "core/file/unix/posix_dir.h"
posix_file* posix_dir::Open(const char*, int, bool, uint32_t) { return nullptr; }
ri_file* posix_dir::OpenI(const char16_t*, bool) { return nullptr; }
ri_file* posix_dir::OpenI(i_dir::iterator*, bool) { return nullptr; }
ri_file* posix_dir::OpenI(file_identifier*, bool) { return nullptr; }
ro_file* posix_dir::OpenO(const char16_t*, bool) { return nullptr; }
ro_file* posix_dir::OpenO(i_dir::iterator*, bool) { return nullptr; }
ro_file* posix_dir::OpenO(file_identifier*, bool) { return nullptr; }
rio_file* posix_dir::OpenIO(const char16_t*, bool) { return nullptr; }
rio_file* posix_dir::OpenIO(i_dir::iterator*, bool) { return nullptr; }
rio_file* posix_dir::OpenIO(file_identifier*, bool) { return nullptr; }
rio_file* posix_dir::CreateIO(const char16_t*, bool, const file_attributes*) { return nullptr; }
