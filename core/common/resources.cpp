/*
 * Finds the library's resource archive, opens it as a zip and keeps it for the process, then opens
 * entries by language and reads them whole into malloc'd buffers. OpenModuleArchive starts from
 * the module path. OpenResourceArchive tries the sibling ".dat" before the module file, and
 * ReadModuleResource goes through OpenLocalizedResource and ReadExactly. The archive pointer is
 * published once with a compare-exchange, and every failure answers null.
 */
#include "core/common/resources.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/common/error_codes.h"
#include "core/common/i18n.h"
#include "core/common/module_path.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zipfile.h"

QEL_ERROR_SOURCE_UNIT("core/common/resources");

namespace Common {
namespace {

// Open for the rest of the process once opened, also through its exit: a
// thread of the library may be reading a message from it while the exit
// handlers run.
std::atomic<si_dir*> moduleArchive{nullptr};

// Cuts the language to capacity - 1 bytes and always ends with a NUL: "de" into capacity 2 gives
// "d". A null buffer or zero capacity writes nothing.
void WriteLanguage(const std::string& language, char* usedLanguage, size_t capacity) {
  if (!usedLanguage || capacity == 0) return;
  size_t length = std::min(language.size(), capacity - 1);
  memcpy(usedLanguage, language.data(), length);
  usedLanguage[length] = '\0';
}

// First reads are this large; the buffer then doubles up to the entry's
// size, so an entry that claims more than it holds costs only what it
// delivers.
constexpr uint32_t kFirstChunk = 64 * 1024;

// Reads exactly `size` bytes, then once more: for an archive entry, that
// read checks the CRC-32. Null, with the file's error pending, on failure.
void* ReadExactly(si_file& file, uint32_t size) {
  // A 200000-byte entry grows the buffer from 65536 to 131072, then to 200000, because doubling is
  // capped at the size.
  uint32_t capacity = std::min(size, kFirstChunk);
  auto* buffer = static_cast<char*>(malloc(capacity));
  uint32_t have = 0;
  while (buffer && have < size) {
    if (have == capacity) {
      capacity = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{capacity} * 2));
      auto* larger = static_cast<char*>(realloc(buffer, capacity));
      if (!larger) {
        free(buffer);
        file.SetError(MakeError(FileError::kOutOfMemory, QEL_LOCATION));
        return nullptr;
      }
      buffer = larger;
    }
    uint64_t done = 0;
    file.Read(buffer + have, capacity - have, &done);
    if (file.HasError()) break;
    // Reading nothing before `size` bytes have arrived means the entry is shorter than it claims.
    if (done == 0) {
      file.SetError(MakeError(FileError::kEndOfFile, QEL_LOCATION));
      break;
    }
    have += static_cast<uint32_t>(done);
  }
  if (!buffer) {
    file.SetError(MakeError(FileError::kOutOfMemory, QEL_LOCATION));
    return nullptr;
  }
  // This read is tried only after a complete read. Any further byte means the entry holds more
  // than its size, and that is reported as corrupted.
  if (!file.HasError()) {
    char beyond;
    uint64_t done = 0;
    file.Read(&beyond, 1, &done);
    if (done != 0 && !file.HasError()) file.SetError(MakeError(FileError::kCorrupted, QEL_LOCATION));
  }
  // Every error path frees the partial buffer here.
  if (file.HasError()) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace

// "/usr/lib/libx.so" gives "/usr/lib/libx.dat". In "/opt/.d/lib" the last dot comes before the
// last slash, so the result is "/opt/.d/lib.dat".
std::u16string SiblingArchivePath(const std::u16string& modulePath) {
  size_t slash = modulePath.rfind(u'/');
  size_t dot = modulePath.rfind(u'.');
  bool hasExtension = dot != std::u16string::npos && dot != 0 &&
                      (slash == std::u16string::npos || dot > slash);
  return (hasExtension ? modulePath.substr(0, dot) : modulePath) + u".dat";
}

si_dir* OpenResourceArchive(const char16_t* modulePath) {
  if (!modulePath || !*modulePath) return nullptr;
  std::unique_ptr<posix_dir> working(OpenWorkingDir());
  // The sibling ".dat" is tried first, so it is used in place of an archive appended to the
  // module.
  ri_file* file = working->OpenI(SiblingArchivePath(modulePath).c_str(), true);
  if (!file) file = working->OpenI(modulePath, true);
  if (!file) return nullptr;
  return OpenZipArchive(file);
}

si_dir* OpenModuleArchive() {
  if (si_dir* archive = moduleArchive.load(std::memory_order_acquire)) return archive;
  si_dir* opened = OpenResourceArchive(GetModulePathUtf16().c_str());
  // A failure is not recorded, so a later call tries to open the archive again.
  if (!opened) return nullptr;
  si_dir* published = nullptr;
  // Two threads may both open an archive. The loser deletes its own and returns the winner's,
  // which the failed compare-exchange left in published.
  if (!moduleArchive.compare_exchange_strong(published, opened, std::memory_order_acq_rel)) {
    delete opened;
    return published;
  }
  return opened;
}

si_file* OpenLocalizedResource(si_dir& directory, const std::vector<std::string>& languages,
                               const char* name, char* usedLanguage, size_t capacity) {
  for (const std::string& language : languages) {
    if (language.empty()) continue;
    // With languages {"de", "en"} and "x.msg", the entries tried are "de/x.msg", then "x.msg".
    std::string entry = language == "en" ? std::string(name) : language + "/" + name;
    if (si_file* file = directory.OpenI(WidenToUtf16(entry).c_str(), false)) {
      WriteLanguage(language, usedLanguage, capacity);
      return file;
    }
  }
  // "en" is written even when the bare entry then fails to open.
  WriteLanguage("en", usedLanguage, capacity);
  return directory.OpenI(WidenToUtf16(name).c_str(), false);
}

si_file* OpenLocalizedResource(si_dir& directory, const char* name, char* usedLanguage,
                               size_t capacity) {
  return OpenLocalizedResource(directory, GetI18nManager().Languages(), name, usedLanguage,
                               capacity);
}

void* ReadResource(si_dir& archive, const char* name, uint32_t* size) {
  *size = 0;
  std::unique_ptr<si_file> file(OpenLocalizedResource(archive, name, nullptr, 0));
  if (!file) return nullptr;
  auto length = static_cast<uint32_t>(file->GetSize());
  // An entry of length 0 counts as missing.
  if (length == 0 || file->HasError()) return nullptr;
  void* buffer = ReadExactly(*file, length);
  // *size stays 0 unless the whole read succeeded.
  if (buffer) *size = length;
  return buffer;
}

void* ReadModuleResource(const char* name, uint32_t* size) {
  *size = 0;
  si_dir* archive = OpenModuleArchive();
  return archive ? ReadResource(*archive, name, size) : nullptr;
}

}  // namespace Common
