// The S3 dialect's listing vocabulary and header prefixes.
//
// Every flavour makes one with its prefixes ("x-amz-" and "x-amz-meta-" for
// most) and the connection context holds it for the whole mount; it never
// changes, so any thread may use it.
#pragma once

#include <cstdint>
#include <string>

#include "core/network/storage/common/traits.h"

namespace Network::Storage::S3 {

class Traits final : public Network::Storage::Traits {
 public:
  // Both texts must outlive the object (the flavours pass literals).
  Traits(const char* headerPrefix, const char* metadataPrefix)
      : headerPrefix_(headerPrefix), metadataPrefix_(metadataPrefix) {}

  void PrepareListRequest(Request&) override {}
  void PrepareBlobListRequest(Request&) override {}
  // The "ETag" response header when it is not empty (as sent, quotes and
  // all), otherwise the mandatory "ETag" element of the XML body, which is
  // where a server-side copy answers.
  std::string ReadETag(const Request& executed) override;
  // S3 hides no bucket from a listing.
  bool IsHiddenContainer(const Common::XmlNode&) override { return false; }
  // 0 when the item has no "Size".
  uint64_t ReadSize(const Common::XmlNode& item) override;
  // 0 when the item has no "LastModified" or it does not read.
  uint64_t ReadLastModified(const Common::XmlNode& item) override;
  const char* GetMarkerParameter() override { return "marker"; }
  // A non-empty "NextMarker". A truncated page without one (servers send it
  // only for listings with a delimiter, and caches may drop it) continues
  // after the greater of its last key and its last common prefix: a page of
  // subfolders holds no key at all.
  std::string ReadNextMarker(const Common::XmlNode& response) override;
  // "IsTruncated" reads "true".
  bool IsTruncated(const Common::XmlNode& response) override;
  const char* GetContainerListElement() override { return "Buckets"; }
  const char* GetContainerElement() override { return "Bucket"; }
  const char* GetContainerNameElement() override { return "Name"; }
  const char* GetPrefixParameter() override { return "prefix"; }
  const char* GetDelimiterParameter() override { return "delimiter"; }
  const char* GetMaxKeysParameter() override { return "max-keys"; }
  const char* GetBlobListElement() override { return nullptr; }
  const char* GetFileElement() override { return "Contents"; }
  const char* GetKeyElement() override { return "Key"; }
  const char* GetFolderNameElement() override { return "Prefix"; }
  const char* GetFolderElement() override { return "CommonPrefixes"; }
  const char* GetHeaderPrefix() override { return headerPrefix_; }
  const char* GetMetadataPrefix() override { return metadataPrefix_; }

 private:
  const char* const headerPrefix_;
  const char* const metadataPrefix_;
};

}  // namespace Network::Storage::S3
