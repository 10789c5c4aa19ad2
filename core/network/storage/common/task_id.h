// The ids of delayed tasks: counted up from 1, and 0 is never issued, since 0
// is what Schedule answers for a task that got no id.
#pragma once

#include <cstdint>

namespace Network::Storage {

constexpr uint64_t NextTaskId(uint64_t lastId) { return lastId + 1 == 0 ? 1 : lastId + 1; }

}  // namespace Network::Storage
