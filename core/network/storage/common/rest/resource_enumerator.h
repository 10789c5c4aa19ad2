// Paged listings of the object store, walked item by item.
//
// An enumerator is a short-lived local object: it sends GET requests on a
// container (an empty name lists the account's containers), parses each XML
// answer and hands every item to ProcessItem, following the dialect's next
// marker from page to page. The names it uses come from the connection's
// Traits, so one implementation serves every dialect.
//
//   FileEnumerator listing(context, entries, "bucket", "dir/");
//   listing.Process();  // throws Common::Error 0x40011 when dir/ is missing
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/network/storage/common/dir_entry.h"

namespace Common {
struct XmlNode;
}  // namespace Common

namespace Network::Storage {

class ConnectionContext;
class Request;
class Traits;

class ResourceEnumerator {
 public:
  ResourceEnumerator(std::shared_ptr<ConnectionContext> context, std::string container);

  ResourceEnumerator(const ResourceEnumerator&) = delete;
  ResourceEnumerator& operator=(const ResourceEnumerator&) = delete;

  // Lists page by page until a page ends the listing or an item asks to
  // stop; returning means every page was walked (or an item stopped it).
  // Markers must move forward in byte order, so a server cannot keep it
  // paging for ever nor end it early: a page that says more follow it but
  // gives no marker past the one it was asked with (Traits::ReadNextMarker:
  // an empty page without a marker, the first page again), or a next marker
  // that goes back, fails it with 0x4000d "The file is corrupted." naming
  // the listed path as "path". A page without a marker past the one it was
  // asked with that does not say more follow ends it; a marker past it is
  // followed whatever the page says. Request and parse failures propagate;
  // what was processed before stays processed. One thread at a time; one
  // request at a time on the calling thread.
  virtual void Process();

 protected:
  // Only derived objects, made on the stack, are destroyed.
  ~ResourceEnumerator() = default;

  Traits& GetTraits() const;
  const std::shared_ptr<ConnectionContext>& GetContext() const { return context_; }
  const std::string& GetContainer() const { return container_; }

  virtual void AddQueryParameters(Request& request);
  // The element under the response root whose children are the items; null
  // when the items are the root's own children.
  virtual const char* GetItemsElementName() = 0;
  // True ends the whole listing at once.
  virtual bool ProcessItem(const Common::XmlNode& item) = 0;
  // Where the listing goes on after this page (Traits::ReadNextMarker).
  virtual std::string GetNextMarker(const Common::XmlNode& response);
  // What the listing lists, for its errors: "container" here.
  virtual std::string GetListedPath() const;

  // False, with a trace line, for a listed name that no directory entry can
  // have: empty, ".", "..", or holding '/' or NUL. Hosts are handed these
  // names as entries of a directory, where such a name would point elsewhere.
  static bool IsEntryName(std::u16string_view name);

 private:
  // Throws the paging failure of Process, `cause` in its text.
  [[noreturn]] void FailPaging(const char* cause) const;

  std::shared_ptr<ConnectionContext> context_;
  std::string container_;
};

// A listing of the objects and folders of a container under a prefix.
// Items are dispatched by element name to ProcessFile and ProcessFolder;
// others are skipped.
class BlobEnumerator : public ResourceEnumerator {
 public:
  // `prefix` (UTF-8) and `delimiter` are left out of the request when empty.
  BlobEnumerator(std::shared_ptr<ConnectionContext> context, std::string container,
                 std::string prefix, std::string delimiter);

  const std::u16string& GetPrefix() const { return prefix_; }

 protected:
  ~BlobEnumerator() = default;

  const std::string& GetNarrowPrefix() const { return narrowPrefix_; }
  // The entry name of a listed key (`folder` false) or folder (true): the
  // text after the prefix, less a folder's final '/'. False for text that is
  // not under the prefix, for the prefix itself (a folder's own marker) and
  // for a name IsEntryName refuses.
  bool GetEntryName(const std::u16string& listed, bool folder, std::u16string& name) const;
  // Whether a listed key or folder starts with the prefix; a server may
  // list others, which belong to no entry here.
  bool IsUnderPrefix(std::u16string_view listed) const { return listed.starts_with(prefix_); }

  void AddQueryParameters(Request& request) override;
  // "container/prefix".
  std::string GetListedPath() const override;
  const char* GetItemsElementName() override;
  bool ProcessItem(const Common::XmlNode& item) override;
  // True ends the listing. Both go on by default.
  virtual bool ProcessFile(const Common::XmlNode& item);
  virtual bool ProcessFolder(const Common::XmlNode& item);

 private:
  std::u16string prefix_;
  std::string narrowPrefix_;
  std::string delimiter_;
};

// The containers of the account, each as a folder entry of `entries`.
// Containers the dialect calls hidden are left out unless `administrator`.
class ContainerEnumerator final : public ResourceEnumerator {
 public:
  ContainerEnumerator(std::shared_ptr<ConnectionContext> context, bool administrator,
                      DirEntryMap& entries);

 protected:
  const char* GetItemsElementName() override;
  bool ProcessItem(const Common::XmlNode& item) override;

 private:
  DirEntryMap* entries_;
  bool administrator_;
};

}  // namespace Network::Storage
