// Network::Storage::S3::File: a stored file with the S3 answers to the
// file model's provider hooks.
//
//   metadata rewrite   PUT with copy-source = itself, metadata-directive REPLACE,
//                      copy-source-if-match the head's entity tag as last seen
//   create             PUT with copy-source-if-none-match "*"
//   chunk-set delete   a listing of the set, multi-object deletes of 256 of
//                      its chunk keys (and the bucket of a chunk set that is
//                      a bucket of its own)
//   rename copy        server-side copy; "riak": download and upload
//
// Made only by S3::Environment::CreateFileObject. It keeps no members of its
// own, so its hooks run on whichever thread the file model calls them
// (uploads and size refreshes run on the storage task manager).
#pragma once

#include <memory>
#include <string>

#include "core/network/storage/common/rest/file.h"

namespace Network::Storage::S3 {

class File final : public RestFile {
 public:
  File(std::shared_ptr<RestEnvironment> environment, std::string container, std::string key,
       uint8_t truncateOnFirstWrite, bool processIncomplete);

  // The PUT becomes a copy of `sourcePath` onto itself that keeps only the
  // metadata headers the caller puts on it; a non-empty `etag` makes it a
  // copy on the condition that the source still has that entity tag (412
  // otherwise).
  void PrepareMetadataUpdateRequest(Request& request, const std::string& sourcePath,
                                    const std::string& etag) override;
  void PrepareCreateRequest(Request& request) override;
  void PrepareUploadRequest(Request& request) override;
  void DeleteChunkSet(const std::string& container, const std::string& keyPrefix) override;
  // The file's own bucket.
  std::string GetChunkSetPrefix() override;
  // Throws 0x40013 "The file (folder) already exists." with "path" when
  // `target` exists and `replace` is not set; for "riak" a head that reads
  // back shorter than its content length throws 0x4000d "The file is
  // corrupted." and nothing is stored. The copy counts as made only when
  // the store answers it with its result document ("riak": the upload's
  // ETag); an error of the copy's own request carries HeadCopy::kCannotTell
  // when the answer was lost, a server error (inside a 2xx answer too) or
  // a success without that result.
  void CopyToTarget(FileProperties& properties, const std::string& target, bool replace,
                    std::string& etag) override;
};

}  // namespace Network::Storage::S3
