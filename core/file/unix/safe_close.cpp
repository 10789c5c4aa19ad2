/*
 * Calls libc's own close and fclose, found once through dlopen, and stops the process by trap or
 * abort when a close fails in the way the mode guards against. The mode is parsed from the
 * environment on first use and kept.
 */
#include "core/file/unix/safe_close.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void React(CloseGuardMode mode) {
  // Any mode but kBreak aborts, so a caller passing kIgnore here also aborts.
  if (mode == CloseGuardMode::kBreak) __builtin_trap();
  abort();
}

// The system library's own function of that name, looked up once. A handle
// that gave the symbol stays open for the life of the process.
void* FindInLibc(const char* name) {
  void* library = dlopen("libc.so.6", RTLD_NOW);
  if (!library) return nullptr;
  void* symbol = dlsym(library, name);
  // The library handle is closed only when the symbol is missing.
  if (!symbol) dlclose(library);
  return symbol;
}

using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(FILE*);

CloseFunction SystemClose() {
  static const CloseFunction function =
      reinterpret_cast<CloseFunction>(FindInLibc("close"));
  // A missing function ends the process under every mode, because React aborts for kIgnore too.
  if (!function) React(GetCloseGuardMode());
  return function;
}

FcloseFunction SystemFclose() {
  static const FcloseFunction function =
      reinterpret_cast<FcloseFunction>(FindInLibc("fclose"));
  if (!function) React(GetCloseGuardMode());
  return function;
}

}  // namespace

CloseGuardMode ParseCloseGuardMode(const char* value) {
  if (!value) return CloseGuardMode::kAbort;
  // "break" is tested first, so a value holding both words breaks.
  if (strstr(value, "break")) return CloseGuardMode::kBreak;
  if (strstr(value, "abort")) return CloseGuardMode::kAbort;
  return CloseGuardMode::kIgnore;
}

CloseGuardMode GetCloseGuardMode() {
  static const CloseGuardMode mode = ParseCloseGuardMode(getenv("VORLANE_SAFE_CLOSE"));
  return mode;
}

int SafeClose(int descriptor) {
  int result = SystemClose()(descriptor);
  // Only a bad descriptor reacts; other failures, such as an interrupted close, are returned.
  if (result != 0 && errno == EBADF && GetCloseGuardMode() != CloseGuardMode::kIgnore) {
    React(GetCloseGuardMode());
  }
  return result;
}

int SafeFclose(FILE* stream) {
  int result = SystemFclose()(stream);
  // Any fclose failure reacts, whatever errno says.
  if (result != 0 && GetCloseGuardMode() != CloseGuardMode::kIgnore) React(GetCloseGuardMode());
  return result;
}
