// BlobProperties: what one HEAD of an object says about it, and the readers
// of the file metadata kept in those headers.
//
//   BlobProperties blob = RequestProperties(context, "bucket/dir/a.txt");
//   uint64_t size = blob.GetFileSize("vorlanesize");
//   std::string chunks = blob.GetChunks();
//
// User metadata travels as headers named by the dialect's metadata prefix
// ("x-amz-meta-") and the key; numbers are unsigned decimal. Header names
// compare without regard to case. A record is an immutable value: any
// thread may read it, and copies are independent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/network/curl_client/http_request.h"

namespace Common {
class Error;
}  // namespace Common

namespace Network::Storage {

class ConnectionContext;

// The metadata keys of a stored file's head object.
namespace MetadataKey {
inline constexpr char kChunks[] = "vorlanechunks";
inline constexpr char kChunksToDelete[] = "vorlanechunkstodelete";
inline constexpr char kCopyTo[] = "vorlanecopyto";
inline constexpr char kCopyFrom[] = "vorlanecopyfrom";
inline constexpr char kOperationId[] = "vorlaneoperationid";
inline constexpr char kChunkSize[] = "vorlanechunksize";
inline constexpr char kSize[] = "vorlanesize";
inline constexpr char kPhysicalSize[] = "vorlanephysicalsize";
inline constexpr char kToDelete[] = "vorlanetodelete";
// On every chunk object: the object path of the head that wrote it.
inline constexpr char kNode[] = "vorlanenode";
// On a container that listings hide.
inline constexpr char kHidden[] = "vorlanehidden";
}  // namespace MetadataKey

// The largest size a file's metadata may record: 2^63 - 1.
inline constexpr uint64_t kMaxFileSize = 0x7FFFFFFFFFFFFFFFull;

class BlobProperties {
 public:
  // `headers` are the response headers of a HEAD, names in lower case;
  // `metadataPrefix` is the dialect's (Traits::GetMetadataPrefix).
  BlobProperties(Network::Http::HeaderMap headers, std::string metadataPrefix);

  // Numbers are read as this system writes them: plain decimal digits and
  // nothing else. A present value that is not (empty, signed, blank,
  // hexadecimal, trailing text) or lies past the number's range throws
  // Common::Error 0x4000d "The file is corrupted." with "content" = the key
  // (or header name): a head whose numbers cannot be trusted is no file
  // that may be read or written. An absent one keeps its documented
  // meaning.

  // "Content-Length", at most kMaxFileSize; 0 when absent.
  uint64_t GetContentLength() const;
  // "ETag" as received; empty when absent.
  std::string GetETag() const;
  // "Last-Modified" as an RFC 1123 time in ms since 1970; 0 when absent.
  uint64_t ParseLastModified() const;

  // The header named prefix + key; empty when absent.
  std::string GetMetadataString(std::string_view key) const;
  // The same header as a number; false when absent.
  bool GetMetadataInteger(std::string_view key, uint64_t& value) const;
  // The size rule: the key's value when present; else, for a file without a
  // chunk set, the Content-Length (an object stored by another tool is a
  // file of exactly its head's length). Throws Common::Error 0x2820003
  // "Mandatory network storage file metadata is absent." with "content" =
  // the key when the key is absent on a file with a chunk set, and 0x4000d
  // for a value above kMaxFileSize.
  uint64_t GetFileSize(std::string_view key) const;

  std::string GetChunks() const;
  std::string GetChunksToDelete() const;
  // 0 when absent; a value past 32 bits is corrupted.
  uint32_t GetChunkSize() const;
  // True when "vorlanetodelete" has a non-empty value.
  bool IsToDelete() const;
  // True when the head carries a copy-to or copy-from mark or an operation
  // id: it is a half of a rename.
  bool HasRenameMarks() const;

  // Lookups of any header by name, without regard to case: the text or
  // empty; a found flag with the text; a found flag with the number (read
  // as above).
  std::string GetHeaderOrEmpty(std::string_view name) const;
  bool GetHeader(std::string_view name, std::string& value) const;
  bool GetHeaderInteger(std::string_view name, uint64_t& value) const;

  const Network::Http::HeaderMap& GetHeaders() const { return headers_; }
  const std::string& GetMetadataPrefix() const { return metadataPrefix_; }

 private:
  // The number in `header` when present, throwing as above with `content`
  // for one that is no plain decimal at most `max`.
  bool ReadNumber(std::string_view header, std::string_view content, uint64_t max,
                  uint64_t& value) const;

  Network::Http::HeaderMap headers_;
  std::string metadataPrefix_;
};

// HEADs `objectPath` (container/key) and keeps its response headers. Throws
// the request layer's Common::Error when the HEAD fails (0x40011 "The
// specified file does not exist." for a missing object). Any thread; one
// request on the calling thread.
BlobProperties RequestProperties(const ConnectionContext& context, const std::string& objectPath);

// As RequestProperties, but the store's own "no such object" (404) gives no
// value: the one answer that tells nothing is there. Every other failure,
// a refusal or a lost answer among them, is thrown.
std::optional<BlobProperties> RequestPropertiesIfAny(const ConnectionContext& context,
                                                     const std::string& objectPath);

// Whether `error` is one of the refusals of a head's numbers above: a head
// whose numbers no file can have, or a chunked head without its size. Such
// a head is no readable file, but it can still be listed past and removed.
bool IsUnusableSizeError(const Common::Error& error);

}  // namespace Network::Storage
