/*
 * Chooses the process's message languages and keeps the registry of reload functions.
 * ChooseLanguages tries the maker's file, then the system's file, then LANG, normalises the first
 * name it finds through the alias table, adds any fallback, and drops duplicates. GetI18nManager
 * builds the single manager from that list once. Registering a new function runs it at once under
 * the recursive mutex, so a function that is already registered is not run a second time.
 */
#include "core/common/i18n.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/common/message_catalogue.h"
#include "core/common/mutex.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posix_dir.h"

namespace Common {
namespace {

// Scoped lock: the mutex is released even when a reload function throws.
class Locked {
 public:
  explicit Locked(pthread_mutex_t* mutex) : mutex_(mutex) { LockMutex(mutex_); }
  ~Locked() { UnlockMutex(mutex_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// Bytes skipped at the start of each language file before the name is read.
constexpr size_t kLanguagePrefix = 5;  // not checked: the files of other products carry one

struct Alias {
  const char* prefix;
  const char* language;
};
// Tried in order, and the first prefix that matches wins: "zh_HK_x" gives "zh_TW", while a plain
// "zh" matches nothing and stays "zh".
constexpr Alias kAliases[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"es_ES", "es_ES"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

// Compared with the whole chosen name: LANG "es_MX.UTF-8" normalises to "es" and yields {"es",
// "es_ES"}, while "es_ES" gets no fallback.
constexpr Alias kFallbacks[] = {{"zh_TW", "zh"}, {"es", "es_ES"}, {"pt_BR", "pt"}};


}  // namespace

I18nManager::I18nManager(std::vector<std::string> languages) : languages_(std::move(languages)) {
  InitMutex(&mutex_);
}

I18nManager::~I18nManager() { DestroyMutex(&mutex_); }

std::vector<std::string> I18nManager::Languages() const {
  Locked lock(&mutex_);
  return languages_;
}

void I18nManager::RegisterReloadCallback(ReloadFunction fn) {
  Locked lock(&mutex_);
  // A function already registered is neither added nor run again.
  if (std::find(reloads_.begin(), reloads_.end(), fn) != reloads_.end()) return;
  reloads_.push_back(fn);
  // It is pushed before it runs, so a call that comes back here on the same thread finds it
  // registered; if it throws, it stays registered.
  fn();
}

void I18nManager::UnregisterReloadCallback(ReloadFunction fn) {
  Locked lock(&mutex_);
  reloads_.erase(std::remove(reloads_.begin(), reloads_.end(), fn), reloads_.end());
}

I18nManager& GetI18nManager() {
  // The function-local static is initialised once even under concurrent first calls; the manager
  // is never deleted.
  static I18nManager* manager = [] {
    // Reading the language files raises errors of its own, which must not
    // come back here while the manager is being made.
    MessageLookupPause pause;
    return new I18nManager(ChooseLanguages(kMakerLanguageFile, kSystemLanguageFile, getenv("LANG")));
  }();
  return *manager;
}

void RegisterReloadCallback(ReloadFunction fn) { GetI18nManager().RegisterReloadCallback(fn); }

void UnregisterReloadCallback(ReloadFunction fn) { GetI18nManager().UnregisterReloadCallback(fn); }

bool ReadLanguageFile(const char* path, char* buffer, size_t capacity) {
  // Two bytes of name plus the NUL need at least 3.
  if (capacity < 3) return false;
  std::unique_ptr<posix_dir> working(OpenWorkingDir());
  std::unique_ptr<ri_file> file(working->OpenI(WidenToUtf16(path).c_str(), true));
  if (!file) return false;
  char prefix[kLanguagePrefix];
  uint64_t done = 0;
  file->Read(prefix, sizeof prefix, &done);
  if (file->HasError() || done < sizeof prefix) return false;
  // One byte is held back so that the NUL at buffer[done] fits.
  file->Read(buffer, capacity - 1, &done);
  if (file->HasError() || done < 2) return false;
  buffer[done] = '\0';
  return true;
}

std::string NormaliseLanguageName(const char* name) {
  if (!name || strlen(name) < 2) return {};
  for (const Alias& alias : kAliases) {
    if (strncmp(name, alias.prefix, strlen(alias.prefix)) == 0) return alias.language;
  }
  // "de_DE.UTF-8" gives "de".
  return std::string(name, 2);
}

std::vector<std::string> ChooseLanguages(const char* makerFile, const char* systemFile,
                                         const char* lang) {
  char buffer[32];
  std::string chosen;
  // Capacity 8 reads at most 7 bytes of the maker's file; capacity 32 reads at most 31 of the
  // system's.
  if (ReadLanguageFile(makerFile, buffer, 8)) chosen = NormaliseLanguageName(buffer);
  if (chosen.empty()) {
    if (ReadLanguageFile(systemFile, buffer, 32)) {
      chosen = NormaliseLanguageName(buffer);
    } else if (lang) {
      // LANG is cut to 31 characters, the same limit as the system's file.
      chosen = NormaliseLanguageName(std::string(lang).substr(0, 31).c_str());
    }
  }
  if (chosen.empty()) chosen = "en";

  std::vector<std::string> languages{chosen};
  for (const Alias& fallback : kFallbacks) {
    if (chosen == fallback.prefix) languages.emplace_back(fallback.language);
  }
  // Duplicates are dropped, the first occurrence staying.
  std::vector<std::string> unique;
  for (auto& language : languages) {
    if (std::find(unique.begin(), unique.end(), language) == unique.end()) unique.push_back(language);
  }
  return unique;
}

}  // namespace Common
