// The library's resource archive: a zip archive appended to the library
// file, or a file of the same name with the extension ".dat" beside it,
// which then takes its place. Entries are chosen by language: for the
// language "de" the entry "de/<name>" is preferred to "<name>", which holds
// the English text.
//
// Every failure here answers null; the reason stays in the file object that
// failed and is dropped with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/include/file/dir.h"

namespace Common {

// The process's archive, opened at the first call and kept open until the
// process ends, through its exit handlers; owned by the process, not by the
// caller. Null when there is none (the next call tries again).
si_dir* OpenModuleArchive();

// The archive for a library at `modulePath`: the ".dat" file beside it when
// that opens, else the library file itself. Owned by the caller.
si_dir* OpenResourceArchive(const char16_t* modulePath);

// `modulePath` with its extension replaced by ".dat": the extension starts at
// the last '.' after the last '/'; without one (or when it is the path's
// first character) ".dat" is appended.
std::u16string SiblingArchivePath(const std::u16string& modulePath);

// Opens `name` in the first of `languages` that has it ("en" is the entry
// itself, any other language the entry "<language>/<name>"), else the entry
// itself. The language used is written to `usedLanguage` (at most
// `capacity` - 1 characters and a NUL) when it is not null.
si_file* OpenLocalizedResource(si_dir& directory, const std::vector<std::string>& languages,
                               const char* name, char* usedLanguage, size_t capacity);
// The same with the process's language list.
si_file* OpenLocalizedResource(si_dir& directory, const char* name, char* usedLanguage,
                               size_t capacity);

// The whole entry `name` of `archive`, chosen by language, in a malloc'd
// buffer that the caller frees; its length in `*size`. Null for an entry that
// is missing, empty, damaged or shorter than it claims.
void* ReadResource(si_dir& archive, const char* name, uint32_t* size);
// The same from the process's archive.
void* ReadModuleResource(const char* name, uint32_t* size);

}  // namespace Common
