// Deleting many objects of one bucket: the S3 multi-object delete, and the
// chunk objects of a file's chunk set in batches of it.
//
//   RemoveObjects(*context, "bucket", {"c/1f/0000000000001000", ...});
//   RemoveChunkObjects(context, "bucket", "c/1f");
//
// Both run on the calling thread and keep no state between calls, so
// deletions of different files may run at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Network::Storage {
class ConnectionContext;
}  // namespace Network::Storage

namespace Network::Storage::S3 {

// At most this many keys go into one multi-object delete.
inline constexpr size_t kMaxKeysPerDelete = 256;

// The body of a quiet multi-object delete of `keys`, each written as XML
// character data.
std::string BuildDeleteBody(const std::vector<std::string>& keys);

// Throws the error of the first key that a multi-object delete's answer
// reports as not deleted for a cause other than NoSuchKey. An empty answer
// reports nothing; one that does not read as XML throws 0x2820001.
void CheckDeleteResult(const char* data, size_t size, const std::string& container);

// Deletes the keys of `container` in one POST ?delete= (nothing is sent for
// an empty list). Keys that do not exist are not an error. A key the server
// reports as not deleted for any other cause throws Common::Error 0x40008
// naming the object and the server's code, so that no caller takes the
// objects for gone. A server without the multi-object delete (405 or 501)
// gets one DELETE per key instead. Other request failures throw the request
// layer's error.
void RemoveObjects(const ConnectionContext& context, const std::string& container,
                   const std::vector<std::string>& keys);

// Deletes the chunk objects of the chunk set `prefix` in `container`: a
// listing of the set's keys, of which only those ChunkLayout::IsChunkObjectName accepts
// are deleted, kMaxKeysPerDelete keys a request while the listing goes on,
// so that what is held stays within one batch and one page whatever size
// the file claims. A failed request ends the deletion: earlier batches stay
// deleted, later ones are not sent. A missing container throws 0x40011.
void RemoveChunkObjects(const std::shared_ptr<ConnectionContext>& context,
                        const std::string& container, const std::string& prefix);

}  // namespace Network::Storage::S3
