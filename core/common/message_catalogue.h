// The message catalogue: one UTF-16 text per numbered slot, in the language
// chosen for the process, read from the entry "qel_backend_s3.msg" of the
// library's resource archive (resources.h) at the first lookup.
//
// Error records point into the catalogue instead of copying its texts, so
// the catalogue's buffers live until the process ends. Without a catalogue
// (none found, damaged, or made for another build) every lookup answers
// null and errors go on with their codes alone.
#pragma once

#include <cstdint>

namespace Common {

using MessageId = uint32_t;

inline constexpr char kMessageCatalogueName[] = "qel_backend_s3.msg";

// The text of a slot, or null when no catalogue is loaded or it has no such
// slot. The pointer stays valid for the life of the process. errno is the
// same after the call as before it.
const char16_t* GetMessageText(MessageId id);

// True when `text` points into a loaded catalogue's buffer.
bool IsCatalogueText(const void* text);

// While one lives, lookups on its thread answer null without loading the
// catalogue. For the work of finding the catalogue (choosing the language,
// opening the archive), whose own errors look up messages and would
// otherwise come back into that work half done.
class MessageLookupPause {
 public:
  MessageLookupPause() noexcept;
  ~MessageLookupPause();
  MessageLookupPause(const MessageLookupPause&) = delete;
  MessageLookupPause& operator=(const MessageLookupPause&) = delete;

 private:
  bool previous_;
};

// Reads and checks the catalogue and makes it the current one; run once,
// through the reload registry (i18n.h), by the first GetMessageText.
void LoadMessageCatalogue();

}  // namespace Common
