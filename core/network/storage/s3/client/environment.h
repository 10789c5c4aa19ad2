// Network::Storage::S3::Environment: the object store seen through the S3
// dialect. A folder below a bucket is a zero-length marker object whose key
// ends with "/"; a folder at the top is a bucket of its own.
//
//   auto environment = std::make_shared<S3::Environment>(context, u"/chunks");
//   environment->CreateContainer("bucket", false);     // PUT /bucket
//   DirEntry entry = environment->GetDirectoryEntryForRegularFile("bucket", "a.txt");
//
// Always owned by a shared pointer: the files and listings it makes keep it
// alive. Its fields never change after construction and each operation
// works on its own requests, so every thread of a mount uses it at once.
// Failures are thrown Common::Error values with this unit's locations.
#pragma once

#include <memory>
#include <string>

#include "core/network/storage/common/rest/environment.h"

namespace Network::Storage::S3 {

// The namespace of the S3 API documents (2006-03-01).
inline constexpr char kS3DocumentNamespace[] = "http://s3.amazonaws.com/doc/2006-03-01/";

class Environment final : public RestEnvironment {
 public:
  // `chunkStoragePath` is where new chunk sets go (UTF-16, "/bucket/dir").
  Environment(std::shared_ptr<ConnectionContext> context, std::u16string chunkStoragePath);
  ~Environment() override;

  // PUT of the bucket, with the location constraint of the signer's region
  // (none for an empty region and for "us-east-1") and, when `hidden`, the
  // mark vorlanehidden. A bucket this account owns already is no error.
  void CreateContainer(const std::string& container, bool hidden) override;
  void RemoveContainer(const std::string& container) override;
  // A new S3::File of this environment; its properties are not read yet.
  std::shared_ptr<RestFile> CreateFileObject(const std::string& container, const std::string& key,
                                             uint8_t truncate, bool processIncomplete) override;
  std::u16string GetChunkStoragePrefix() const override { return chunkStoragePath_; }
  // The marker object container/key (key ends with "/").
  void CreateDirectory(const std::string& container, const std::string& key) override;
  void RemoveDirectory(const std::string& container, const std::string& key) override;
  bool IsDirectoryEmpty(const std::string& container, const std::string& prefix) override;
  void EnumerateContainers(DirEntryMap& entries) override;
  void EnumerateFiles(DirEntryMap& entries, const std::string& container,
                      const std::string& prefix) override;
  // The object's entry from one HEAD. An object marked for removal has its
  // removal finished and throws 0x40011 "The specified file does not
  // exist."; one that still names a chunk set to delete has that set
  // deleted and is reported as it stands.
  DirEntry GetDirectoryEntryForRegularFile(const std::string& container,
                                           const std::string& key) override;
  // HEAD of the bucket or the object: false for 404 and 301 (a bucket of
  // another region); the "mudohcloud" flavour cannot HEAD a bucket and
  // takes every bucket as there.
  bool DoesContainerExist(const std::string& container) override;
  bool DoesFileExist(const std::string& container, const std::string& key) override;
  // The one listing of IsDirectoryEmpty: the marker or anything beside it.
  bool DoesPrefixExist(const std::string& container, const std::string& prefix) override;

 private:
  const std::u16string chunkStoragePath_;
};

// The body of a bucket creation in `region`: empty for an empty region and
// for "us-east-1", else the location constraint with the region escaped.
std::string BuildCreateBucketBody(const std::string& region);

}  // namespace Network::Storage::S3
