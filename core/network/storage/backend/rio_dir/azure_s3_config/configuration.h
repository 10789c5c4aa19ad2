// Configuration: the settings file of one mount.
//
//   <S3Settings>
//     <Flavour>amz</Flavour>                            optional, "amz"
//     <Endpoint>                                        required
//       <Server/> <Port/>                               optional, "" and 0
//       <Account/> <AccessKey/>                         required
//       <Region/>                                       required for amz-v4-h, amz, amz-v4-q
//     </Endpoint>
//     <UserSettings>                                    required
//       <HomePath/> <Administrator/>                    optional, "" and false
//       <ChunkStoragePath/>                             required
//     </UserSettings>
//     <ClientSettings>                                  optional
//       <FileChunkSize/> <MaxParallelReads/> <MaxParallelWrites/>
//     </ClientSettings>
//     <SslSettings>                                     optional; present means HTTPS
//       <VerifyHost/> <VerifyPeer/>                     optional, both true
//       <PathToFileWithCertificateAuthorityBundle/>     optional
//     </SslSettings>
//     <LockStorageDirectory/>                           optional; made with its parents
//   </S3Settings>
//
// Names match exactly, case included; the first child of a name counts and
// unknown elements are ignored. Numbers are decimal (or "0x1F", "1Fh"),
// blanks around them allowed; a number that stops at a bad character keeps
// what it read so far ("12ab" is 12) and only the low 32 bits are kept.
// Booleans are "true" or "false" in any case, or a number (true unless 0).
// Host, account, secret and region must be ASCII.
//
// The reads throw Common::Error; a missing required element, a wrong root
// and text that is not well-formed XML give 0x3b0001, where a missing or
// malformed element's name is the "content" parameter. The secret access key
// never appears in an error or a trace line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/include/file/dir.h"
#include "core/network/curl_client/ssl_settings.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/s3/client/client_factory.h"
#include "core/network/storage/s3/client/s3_settings.h"
#include "core/xml/xml.h"

namespace Network::Storage::Backend {

// "Failed to parse XML.", also for settings that are missing or malformed.
inline constexpr uint32_t kSettingsError = 0x3b0001;
// The root element of a settings file.
inline constexpr char kSettingsRootElement[] = "S3Settings";
// Chunk sizes are rounded up to a power of two held in 32 bits.
inline constexpr uint32_t kMaxFileChunkSize = 0x80000000u;

class Configuration {
 public:
  // Reads the whole file (a relative path counts from the working directory
  // as the process started with it) and checks its root element's name.
  Configuration(const std::u16string& path, std::string_view rootElement);
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // Throws 0x40021 for a flavour name that is not known.
  S3::S3Flavour GetFlavour() const;
  S3::S3UserSettings GetS3UserSettings() const;
  S3::S3Endpoint GetS3Endpoint() const;
  // The defaults with what "ClientSettings" names; a FileChunkSize above
  // 2^31 becomes 2^31.
  ClientSettings GetClientSettings() const;
  // Null without "SslSettings". A VerifyHost or VerifyPeer that is neither
  // a number nor "true" or "false" leaves verification on and is traced.
  std::unique_ptr<Network::Http::SslSettings> GetSslSettings() const;
  // Null without a "LockStorageDirectory" text; otherwise the directory,
  // created with its missing parents.
  std::unique_ptr<rio_dir> GetLockStorageDirectory() const;

  // The value of `parent`'s child `name`. A missing child leaves `value`
  // alone, or throws 0x3b0001 when `required`.
  static void GetTagValue(const Common::XmlNode& parent, std::string_view name,
                          std::u16string& value, bool required);
  // Printable ASCII only: any other character throws 0x3b0001.
  static void GetTagValue(const Common::XmlNode& parent, std::string_view name,
                          std::string& value, bool required);
  static void GetTagValue(const Common::XmlNode& parent, std::string_view name, uint32_t& value,
                          bool required);
  static void GetTagValue(const Common::XmlNode& parent, std::string_view name, bool& value,
                          bool required);

 private:
  // Server, Account, AccessKey and Port.
  static void GetGeneralEndpoint(const Common::XmlNode& endpoint, S3::S3Endpoint& out);

  std::unique_ptr<Common::XmlNode> document_;
};

// Throws 0x2850002 unless the directory can be reached as a directory; the
// directory's own error, when it has one, is the cause.
void EnsureDirectoryExists(i_dir& directory);

}  // namespace Network::Storage::Backend
