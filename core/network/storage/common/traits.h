// Network::Storage::Traits: the vocabulary of a storage dialect.
//
// The listing enumerators page and walk listings against these names, and
// the header helpers put the dialect's prefixes in front of provider and
// metadata headers. A dialect supplies one object, shared through the
// connection context. Names returned as `const char*` are NUL-terminated and
// owned by the traits object.
#pragma once

#include <cstdint>
#include <string>

namespace Common {
struct XmlNode;
}  // namespace Common

namespace Network::Storage {

class Request;

class Traits {
 public:
  // A hook on every listing request.
  virtual void PrepareListRequest(Request& request) = 0;
  // A hook on every object listing request.
  virtual void PrepareBlobListRequest(Request& request) = 0;
  // The entity tag of an executed request's response.
  virtual std::string ReadETag(const Request& executed) = 0;
  virtual bool IsHiddenContainer(const Common::XmlNode& container) = 0;
  virtual uint64_t ReadSize(const Common::XmlNode& item) = 0;
  // Milliseconds since 1970.
  virtual uint64_t ReadLastModified(const Common::XmlNode& item) = 0;
  // The query parameter that carries the paging marker.
  virtual const char* GetMarkerParameter() = 0;
  // Where the listing goes on after this page: the marker the page names,
  // or, on a page that says it is cut short but names none, the greatest
  // name it lists. Empty when the page gives neither.
  virtual std::string ReadNextMarker(const Common::XmlNode& response) = 0;
  // Whether the page says that more follow it.
  virtual bool IsTruncated(const Common::XmlNode& response) = 0;
  virtual const char* GetContainerListElement() = 0;
  virtual const char* GetContainerElement() = 0;
  virtual const char* GetContainerNameElement() = 0;
  virtual const char* GetPrefixParameter() = 0;
  virtual const char* GetDelimiterParameter() = 0;
  virtual const char* GetMaxKeysParameter() = 0;
  // Null: the objects are the children of the response's root element.
  virtual const char* GetBlobListElement() = 0;
  virtual const char* GetFileElement() = 0;
  virtual const char* GetKeyElement() = 0;
  virtual const char* GetFolderNameElement() = 0;
  virtual const char* GetFolderElement() = 0;
  // The prefix of the dialect's own request headers ("x-amz-").
  virtual const char* GetHeaderPrefix() = 0;
  // The prefix of user metadata headers ("x-amz-meta-").
  virtual const char* GetMetadataPrefix() = 0;
  virtual ~Traits() = default;
};

}  // namespace Network::Storage
