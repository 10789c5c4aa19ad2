#include "core/common/message_catalogue.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "core/common/catalogue_format.h"
#include "core/common/i18n.h"
#include "core/common/resources.h"

namespace Common {
namespace {

// A loaded catalogue. Kept until the process ends, also once it is no longer
// current: error records point into it. The current one stays current
// through the exit handlers, for the library's threads that still run then.
struct LoadedCatalogue {
  const void* bytes;
  uint32_t size;
  uint32_t slots;
  LoadedCatalogue* next;
};

std::atomic<LoadedCatalogue*> loadedCatalogues{nullptr};
std::atomic<const LoadedCatalogue*> currentCatalogue{nullptr};
std::atomic<bool> catalogueLoaded{false};

thread_local bool lookupsPaused = false;

void LoadCatalogueOnce() {
  LoadMessageCatalogue();
  catalogueLoaded.store(true, std::memory_order_release);
}

void EnsureLoaded() {
  if (lookupsPaused) return;
  MessageLookupPause pause;
  int savedErrno = errno;
  try {
    RegisterReloadCallback(LoadCatalogueOnce);
  } catch (...) {
    // Out of memory: the messages stay away, the codes still travel.
  }
  errno = savedErrno;
}

}  // namespace

MessageLookupPause::MessageLookupPause() noexcept : previous_(lookupsPaused) { lookupsPaused = true; }

MessageLookupPause::~MessageLookupPause() { lookupsPaused = previous_; }

void LoadMessageCatalogue() {
  uint32_t size = 0;
  void* bytes = ReadModuleResource(kMessageCatalogueName, &size);
  if (!bytes) return;
  uint32_t slots = CheckCatalogue(bytes, size, CatalogueStamp());
  auto* loaded = slots ? new (std::nothrow) LoadedCatalogue{bytes, size, slots, nullptr} : nullptr;
  if (!loaded) {
    free(bytes);
    return;
  }
  loaded->next = loadedCatalogues.load(std::memory_order_relaxed);
  while (!loadedCatalogues.compare_exchange_weak(loaded->next, loaded, std::memory_order_acq_rel)) {
  }
  currentCatalogue.store(loaded, std::memory_order_release);
}

const char16_t* GetMessageText(MessageId id) {
  if (!catalogueLoaded.load(std::memory_order_acquire)) EnsureLoaded();
  const LoadedCatalogue* catalogue = currentCatalogue.load(std::memory_order_acquire);
  if (!catalogue || id >= catalogue->slots) return nullptr;
  return CatalogueText(catalogue->bytes, id);
}

bool IsCatalogueText(const void* text) {
  auto at = reinterpret_cast<uintptr_t>(text);
  for (const LoadedCatalogue* catalogue = loadedCatalogues.load(std::memory_order_acquire);
       catalogue; catalogue = catalogue->next) {
    auto start = reinterpret_cast<uintptr_t>(catalogue->bytes);
    if (at >= start && at < start + catalogue->size) return true;
  }
  return false;
}

}  // namespace Common
