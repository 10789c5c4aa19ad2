// The message catalogue: one UTF-16 text per numbered slot, in the language
// chosen for the process. Error records point into the catalogue instead of
// copying its texts, so the catalogue's buffers live until the process ends.
#pragma once

#include <cstdint>

namespace Common {

using MessageId = uint32_t;

// The text of a slot, or null when no catalogue is loaded or the slot is
// empty. The pointer stays valid for the life of the process.
const char16_t* GetMessageText(MessageId id);

// True when `text` points into a loaded catalogue's buffer.
bool IsCatalogueText(const void* text);

}  // namespace Common
