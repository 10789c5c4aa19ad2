// Network::Storage::ClientSettings: the client limits of one mount, carried
// in the connection context. The first four are fixed; the rest come from
// the settings file.
#pragma once

#include <cstdint>

namespace Network::Storage {

struct ClientSettings {
  // Lease period of locked files, ms.
  uint64_t LockRenewalInterval = 180000;
  // Period of the size-metadata refresh while a file is appended, ms.
  uint64_t MetadataUpdateInterval = 600000;
  // Age after which the lock journals of dead instances are removed, ms.
  uint64_t LockJournalExpiry = 600000;
  // Retries after the first attempt of every request.
  uint32_t RequestRetries = 3;
  // Chunk size of new files in bytes; 0 chooses the built-in size.
  uint32_t FileChunkSize = 0;
  // Chunk uploads in flight per file.
  uint32_t MaxParallelWrites = 1;
  // Read-ahead transfers per file; 0 disables read-ahead.
  uint32_t MaxParallelReads = 4;
};

}  // namespace Network::Storage
