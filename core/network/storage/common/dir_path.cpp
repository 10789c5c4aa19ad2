// The path arithmetic of folder objects: joining names, splitting paths,
// comparing folders and telling whether a path lies in the chunk storage.
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/dir.h"
#include "core/network/storage/common/rest/environment.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/dir");

namespace Network::Storage {
namespace {

// `path` without repeated and trailing '/': "/a//b/" gives "/a/b".
std::u16string CollapseSlashes(const std::u16string& path) {
  std::u16string result;
  for (char16_t c : path) {
    if (c == u'/' && !result.empty() && result.back() == u'/') continue;
    result.push_back(c);
  }
  while (result.size() > 1 && result.back() == u'/') result.pop_back();
  return result;
}

// Whether `path` is `folder` or lies below it.
bool IsAtOrUnder(const std::u16string& path, const std::u16string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == u'/';
}

// The chunk storage as the mount's host paths name it, or empty when the
// connection may change it or the home path does not enclose it.
std::u16string ProtectedHostPath(const Environment& environment) {
  const auto* rest = dynamic_cast<const RestEnvironment*>(&environment);
  if (!rest || rest->IsAdministrator()) return {};
  const std::u16string chunks = CollapseSlashes(rest->GetChunkStoragePrefix());
  if (chunks.empty() || chunks == u"/") return {};
  const std::u16string home = CollapseSlashes(rest->GetConnectionContext()->GetHomePath());
  if (home.empty() || home == u"/") return chunks;
  // Chunk storage that is the home folder itself cannot be told from the
  // files beside it; only storage strictly below the home path is guarded.
  if (chunks.size() <= home.size() || !IsAtOrUnder(chunks, home)) return {};
  return chunks.substr(home.size());
}

std::u16string TrimTrailingSlashes(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

}  // namespace

void SplitPath(const std::u16string& path, std::u16string& parent, std::u16string& last) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos) {
    parent.clear();
    last.clear();
    return;
  }
  parent = path.substr(0, slash + 1);
  last = path.substr(slash + 1);
}

PosixDir::PosixDir(std::shared_ptr<Environment> environment, const std::u16string& path)
    : path_(TrimTrailingSlashes(path)),
      fullPath_(!path_.empty() && path_.back() == u'/' ? path_ : path_ + u"/"),
      environment_(std::move(environment)),
      protectedPath_(ProtectedHostPath(*environment_)) {}

PosixDir::~PosixDir() = default;

std::u16string JoinFolderPath(const std::u16string& folder, const std::u16string& name) {
  std::u16string result = folder;
  size_t at = 0;
  if (!name.empty() && name[0] == u'/') {
    result = u"/";
    at = 1;
  }
  while (at <= name.size()) {
    size_t end = name.find(u'/', at);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string_view component(name.data() + at, end - at);
    at = end + 1;
    if (component.empty() || component == u".") continue;
    if (component == u"..") {
      const size_t slash = result.rfind(u'/');
      if (slash == std::u16string::npos || slash == 0) {
        result = u"/";
      } else {
        result.resize(slash);
      }
      continue;
    }
    if (result.size() > 1) result.push_back(u'/');
    result.append(component);
  }
  return result;
}

std::u16string PosixDir::JoinPath(const std::u16string& name) const { return JoinFolderPath(path_, name); }

int PosixDir::ComparePath(i_dir* other) {
  const auto* folder = dynamic_cast<const PosixDir*>(other);
  if (!folder) return 2;
  const std::u16string& a = path_;
  const std::u16string& b = folder->path_;
  if (a.size() > b.size()) return 2;
  if (a.size() < b.size() && !a.empty() && b[a.size() - 1] != u'/' && b[a.size()] != u'/') {
    return 2;
  }
  if (b.compare(0, a.size(), a) != 0) return 2;
  return a.size() == b.size() ? 0 : 1;
}

void PosixDir::CheckChangeAllowed(const std::u16string& path) const {
  if (protectedPath_.empty() || !IsAtOrUnder(path, protectedPath_)) return;
  Common::ThrowError(Common::MakeParameterError(
      Common::FileError::kAccessDenied.code,
      Common::GetMessageText(Common::FileError::kAccessDenied.message), QEL_LOCATION,
      {Common::ErrorParameter::Wide("path", path.c_str())}));
}

}  // namespace Network::Storage
