// Close guards: every close and fclose of the system goes through these.
//
// They call the system library's own close and fclose and react to a close
// that should never fail, a bad descriptor (or any failed fclose), as the
// environment variable VORLANE_SAFE_CLOSE asks: such a close means that some
// other part of the process may since have closed, or be using, a descriptor
// that is not its own. The guards are called explicitly; nothing of the host
// or of other libraries is interposed.
#pragma once

#include <cstdint>
#include <cstdio>

enum class CloseGuardMode : uint32_t {
  kIgnore = 0,  // return the failure
  kAbort = 1,   // abort()
  kBreak = 2,   // stop on a trap instruction, which a debugger catches
};

// The mode for a value of VORLANE_SAFE_CLOSE: unset aborts; a value holding
// "break" breaks; else one holding "abort" aborts; anything else ignores.
CloseGuardMode ParseCloseGuardMode(const char* value);

// Read from the environment once, when the library is loaded.
CloseGuardMode GetCloseGuardMode();

// The result of the system's close.
int SafeClose(int descriptor);
// The result of the system's fclose.
int SafeFclose(FILE* stream);
