/*
 * Finds the path of the loaded object that contains this code, as an absolute path with "." and
 * ".." resolved. RecordModulePath can store the loader's name early. GetModulePath uses that name,
 * or asks the loader again, then ResolveModulePath turns a bare name into the executable's path
 * and a relative name into one under the working directory.
 */
#include "core/common/module_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>


namespace Common {
namespace {

constexpr size_t kPathCapacity = 4096;

// The loader's own string, valid while the library is loaded: nothing is
// copied at load time. Null until recorded.
std::atomic<const char*> recordedPath{nullptr};

const char* AskLoader() noexcept {
  Dl_info info{};
  // dladdr on a function of this object names the object that holds it. A failed lookup yields an
  // empty string, which ResolveModulePath treats as a bare name.
  if (dladdr(reinterpret_cast<void*>(&RecordModulePath), &info) == 0 || !info.dli_fname) return "";
  return info.dli_fname;
}

std::string ExecutablePath() {
  char buffer[kPathCapacity];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink does not terminate the buffer, and a result that fills the buffer may be cut short,
  // so that case counts as a failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// Appends the components of `path` to `out` ("/" or a clean absolute path).
void AppendComponents(std::string& out, std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      size_t slash = out.rfind('/');
      // Drops the last component but never the root. With out "/opt/app", rfind gives 4 and out
      // becomes "/opt"; with out "/", rfind gives 0 and out stays "/".
      out.erase(slash == 0 ? 1 : slash);
      continue;
    }
    if (out.back() != '/') out.push_back('/');
    out.append(component);
  }
}

}  // namespace

void RecordModulePath() noexcept { recordedPath.store(AskLoader(), std::memory_order_release); }

std::string ResolveModulePath(const char* reported) {
  if (!reported || !strchr(reported, '/')) return ExecutablePath();
  std::string path = "/";
  if (reported[0] != '/') {
    char directory[kPathCapacity];
    if (!getcwd(directory, sizeof directory)) return {};
    AppendComponents(path, directory);
  }
  AppendComponents(path, reported);
  return path;
}

std::string GetModulePath() {
  const char* reported = recordedPath.load(std::memory_order_acquire);
  return ResolveModulePath(reported ? reported : AskLoader());
}

std::u16string GetModulePathUtf16() {
  std::string path = GetModulePath();
  std::u16string wide;
  wide.reserve(path.size());
  for (unsigned char byte : path) {
    wide.push_back(byte < 0x80 ? char16_t{byte} : static_cast<char16_t>(0xF800 | byte));
  }
  return wide;
}

}  // namespace Common
