#include "core/common/message_catalogue.h"

namespace Common {

// No catalogue is bundled yet: every lookup answers "no text", and errors
// copy whatever text their raise site passes.
const char16_t* GetMessageText(MessageId) { return nullptr; }

bool IsCatalogueText(const void*) { return false; }

}  // namespace Common
