// The process's choice of message language and the registry of functions
// that load language-dependent data.
//
// The language list is chosen once, at the first use: the maker's language
// file, else the system's, else the environment variable LANG, each
// normalised to a short name ("de", "zh_TW", ...), followed by its fallback
// where it has one; "en" when nothing names a language. Nothing changes the
// list afterwards.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Common {

inline constexpr char kMakerLanguageFile[] = "/var/lib/Vorlane/Common/i18n";
inline constexpr char kSystemLanguageFile[] = "/etc/i18n";

using ReloadFunction = void (*)();

class I18nManager {
 public:
  explicit I18nManager(std::vector<std::string> languages);
  ~I18nManager();
  I18nManager(const I18nManager&) = delete;
  I18nManager& operator=(const I18nManager&) = delete;

  // A copy of the language list, most preferred first.
  std::vector<std::string> Languages() const;

  // Adds `fn` and runs it at once, under the manager's mutex; a function that
  // is registered already is not run again. An exception from `fn` reaches
  // the caller, and `fn` stays registered. The mutex is recursive: `fn` may
  // raise errors that look up messages, which come back here on the same
  // thread and find `fn` registered.
  void RegisterReloadCallback(ReloadFunction fn);
  void UnregisterReloadCallback(ReloadFunction fn);

 private:
  mutable pthread_mutex_t mutex_;
  std::vector<std::string> languages_;  // fixed once made
  std::vector<ReloadFunction> reloads_;  // guarded by mutex_
};

// The process's manager, made at the first call (under a one-time guard) and
// never destroyed: messages may be looked up while the process exits.
I18nManager& GetI18nManager();

void RegisterReloadCallback(ReloadFunction fn);
void UnregisterReloadCallback(ReloadFunction fn);

// Skips the file's first 5 bytes and reads at most `capacity` - 1 more into
// `buffer`, NUL-terminated. False when the file cannot be read or yields
// fewer than 2 bytes.
bool ReadLanguageFile(const char* path, char* buffer, size_t capacity);

// The short name of a language: the first alias the name starts with
// ("zh_HK" gives "zh_TW", "en_UK" "en_GB", ...), else its first two
// characters; empty for a name shorter than 2 characters.
std::string NormaliseLanguageName(const char* name);

// The language list chosen from the two language files and the value of
// LANG (null when unset).
std::vector<std::string> ChooseLanguages(const char* makerFile, const char* systemFile,
                                         const char* lang);

}  // namespace Common
