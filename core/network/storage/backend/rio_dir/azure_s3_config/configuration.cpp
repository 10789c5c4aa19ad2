#include "core/network/storage/backend/rio_dir/azure_s3_config/configuration.h"

#include "core/common/error.h"
#include "core/common/number_parse.h"
#include "core/common/trace.h"
#include "core/file/unix/posix_dir.h"
#include "core/network/storage/backend/rio_dir/host_status.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/common/rest/xml_response.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/azure_s3_config/configuration");

namespace Network::Storage::Backend {
namespace {

using Common::XmlNode;

constexpr uint64_t kMaxPort = 65535;

// A settings error naming the element; no message.
Common::Error MakeElementError(std::string_view name, Common::ErrorLocation location) {
  const std::string content(name);
  return Common::Error(kSettingsError, static_cast<const char16_t*>(nullptr), content.c_str(),
                       location);
}

// The element's text, or false when there is no such child.
bool GetText(const XmlNode& parent, std::string_view name, std::u16string& text) {
  const XmlNode* child = Common::FindChild(&parent, name);
  if (!child) return false;
  text = JoinText(*child);
  return true;
}

// A child that is not there: an error when it is required.
void Absent(std::string_view name, bool required, Common::ErrorLocation location) {
  if (required) Common::ThrowError(MakeElementError(name, location));
}

bool EqualsIgnoringAsciiCase(std::u16string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// "true" or "false" in any case, or a number that reads whole (true unless
// its low 32 bits are 0). False for any other text, the empty one included.
bool ReadBoolean(const std::u16string& text, bool& value) {
  if (EqualsIgnoringAsciiCase(text, "true")) {
    value = true;
    return true;
  }
  if (EqualsIgnoringAsciiCase(text, "false")) {
    value = false;
    return true;
  }
  uint64_t number = 0;
  if (!Common::ParseNumber(number, text.c_str(), 10)) return false;
  value = static_cast<uint32_t>(number) != 0;
  return true;
}

// A certificate check that a typo could switch off stays on instead.
void GetVerifyFlag(const XmlNode& parent, std::string_view name, bool& value) {
  std::u16string text;
  if (!GetText(parent, name, text)) return;
  if (ReadBoolean(text, value)) return;
  const std::string shown = ToUtf8String(text);
  QEL_TRACE("SslSettings: %.*s '%s' is neither a number nor true or false; the check stays on",
            static_cast<int>(name.size()), name.data(), shown.c_str());
}

bool IsAmazonFlavour(S3::S3Flavour flavour) {
  return flavour == S3::kFlavourAmzV4Header || flavour == S3::kFlavourAmzV4Query;
}

}  // namespace

Configuration::Configuration(const std::u16string& path, std::string_view rootElement) {
  std::unique_ptr<posix_dir> working(OpenWorkingDir());
  std::unique_ptr<i_file> file(working->OpenI(path.c_str(), false));
  if (!file) Common::ThrowError(working->TakeError());

  uint32_t line = 0;
  uint32_t column = 0;
  if (!Common::ReadXmlDocument(document_, *file, line, column)) {
    Common::Error error = Common::MakeXmlParseError(QEL_LOCATION, line, column);
    // A read failure ends the input early; it is the real cause.
    if (file->HasError()) error.AddInnerError(file->TakeError());
    Common::ThrowError(error);
  }
  if (!document_ || document_->name != rootElement) {
    Common::ThrowError(Common::Error(kSettingsError, QEL_LOCATION));
  }
}

void Configuration::GetTagValue(const XmlNode& parent, std::string_view name,
                                std::u16string& value, bool required) {
  if (!GetText(parent, name, value)) Absent(name, required, QEL_LOCATION);
}

void Configuration::GetTagValue(const XmlNode& parent, std::string_view name, std::string& value,
                                bool required) {
  std::u16string text;
  if (!GetText(parent, name, text)) {
    Absent(name, required, QEL_LOCATION);
    return;
  }
  // Keeping only each unit's low byte would turn another character into a
  // different ASCII byte: another host, another key. These values go into
  // request lines and headers, where a control character (a CR LF from
  // "&#13;&#10;") would end the line and start one of the file's choosing.
  std::string narrow;
  for (char16_t unit : text) {
    if (unit > 0x7F || unit < 0x20) Common::ThrowError(MakeElementError(name, QEL_LOCATION));
    narrow.push_back(static_cast<char>(unit));
  }
  value = std::move(narrow);
}

void Configuration::GetTagValue(const XmlNode& parent, std::string_view name, uint32_t& value,
                                bool required) {
  std::u16string text;
  if (!GetText(parent, name, text)) {
    Absent(name, required, QEL_LOCATION);
    return;
  }
  value = static_cast<uint32_t>(ParseUInt64(text));
}

void Configuration::GetTagValue(const XmlNode& parent, std::string_view name, bool& value,
                                bool required) {
  std::u16string text;
  if (!GetText(parent, name, text)) {
    Absent(name, required, QEL_LOCATION);
    return;
  }
  if (ReadBoolean(text, value)) return;
  // Other text keeps the number it starts with: "1x" is true, "yes" false.
  value = static_cast<uint32_t>(ParseUInt64(text)) != 0;
}

S3::S3Flavour Configuration::GetFlavour() const {
  std::u16string name = u"amz";
  GetTagValue(*document_, "Flavour", name, false);
  // UTF-8 rather than low bytes, so that no other character can pass for a
  // letter of a known name.
  const std::string narrow = ToUtf8String(name);
  return S3::GetFlavourByName(narrow.substr(0, narrow.find('\0')));
}

S3::S3UserSettings Configuration::GetS3UserSettings() const {
  const XmlNode* user = Common::FindChild(document_.get(), "UserSettings");
  if (!user) Common::ThrowError(Common::Error(kSettingsError, QEL_LOCATION));
  S3::S3UserSettings settings;
  GetTagValue(*user, "HomePath", settings.HomePath, false);
  GetTagValue(*user, "Administrator", settings.Administrator, false);
  GetTagValue(*user, "ChunkStoragePath", settings.ChunkStoragePath, true);
  return settings;
}

S3::S3Endpoint Configuration::GetS3Endpoint() const {
  const XmlNode* endpoint = Common::FindChild(document_.get(), "Endpoint");
  if (!endpoint) Common::ThrowError(Common::Error(kSettingsError, QEL_LOCATION));
  S3::S3Endpoint settings;
  GetTagValue(*endpoint, "Region", settings.Region, IsAmazonFlavour(GetFlavour()));
  GetGeneralEndpoint(*endpoint, settings);
  return settings;
}

void Configuration::GetGeneralEndpoint(const XmlNode& endpoint, S3::S3Endpoint& out) {
  GetTagValue(endpoint, "Server", out.Server, false);
  std::u16string port;
  if (GetText(endpoint, "Port", port)) {
    // Text that is no number stays the scheme's default (0); a number that
    // is no port is refused rather than cut to its low bits (4294967377
    // would otherwise be 81).
    uint64_t number = ParseUInt64(port);
    if (number > kMaxPort) Common::ThrowError(MakeElementError("Port", QEL_LOCATION));
    out.Port = static_cast<uint32_t>(number);
  }
  GetTagValue(endpoint, "Account", out.Account, true);
  GetTagValue(endpoint, "AccessKey", out.AccessKey, true);
}

ClientSettings Configuration::GetClientSettings() const {
  ClientSettings settings;
  if (const XmlNode* client = Common::FindChild(document_.get(), "ClientSettings")) {
    GetTagValue(*client, "FileChunkSize", settings.FileChunkSize, false);
    GetTagValue(*client, "MaxParallelReads", settings.MaxParallelReads, false);
    GetTagValue(*client, "MaxParallelWrites", settings.MaxParallelWrites, false);
  }
  // Above 2^31 the chunk size would round up to 2^32, which is 0 in 32 bits.
  if (settings.FileChunkSize > kMaxFileChunkSize) settings.FileChunkSize = kMaxFileChunkSize;
  return settings;
}

std::unique_ptr<Network::Http::SslSettings> Configuration::GetSslSettings() const {
  const XmlNode* ssl = Common::FindChild(document_.get(), "SslSettings");
  if (!ssl) return nullptr;
  auto settings = std::make_unique<Network::Http::SslSettings>();
  GetVerifyFlag(*ssl, "VerifyHost", settings->verifyHost);
  GetVerifyFlag(*ssl, "VerifyPeer", settings->verifyPeer);
  GetTagValue(*ssl, "PathToFileWithCertificateAuthorityBundle",
              settings->certificateAuthorityBundlePath, false);
  return settings;
}

std::unique_ptr<rio_dir> Configuration::GetLockStorageDirectory() const {
  std::u16string path;
  GetTagValue(*document_, "LockStorageDirectory", path, false);
  if (path.empty()) return nullptr;

  std::unique_ptr<posix_dir> working(OpenWorkingDir());
  std::unique_ptr<rio_dir> directory(working->OpenDir(path.c_str()));
  if (!directory) Common::ThrowError(working->TakeError());
  // Whether this worked is decided by looking at the directory next.
  CreateDirRecursive(*directory, nullptr);
  EnsureDirectoryExists(*directory);
  return directory;
}

void EnsureDirectoryExists(i_dir& directory) {
  std::unique_ptr<i_dir::iterator> self(directory.GetSelfIterator());
  if (!self) {
    // The directory's own error says why, for whoever reads the chain.
    Common::Error error(HostError::kNotFound, QEL_LOCATION);
    Common::ThrowError(error.AddInnerError(directory.TakeError()));
  }
  if (self->HasError()) {
    const Common::Error pending = directory.TakeError();
    Common::ThrowError(pending.Failed() ? pending : self->TakeError());
  }
}

}  // namespace Network::Storage::Backend
