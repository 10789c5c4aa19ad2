// The entry into the S3 dialects: the flavour a settings file names, and
// the factories that build a mount's connection for it.
//
//   std::shared_ptr<Network::Storage::Client> client;
//   Connect(client, GetFlavourByName("amz-v2"), user, endpoint, limits, nullptr, lockDirectory);
//   std::unique_ptr<rio_dir> root;
//   client->OpenRootDirectory(root);
//
//
//   number  names                 dialect
//   0       "amz-v4-h"            signature version 4, header form
//   1       "amz", "amz-v4-q"     signature version 4, query form
//   2       "amz-v2", "swisscom"  signature version 2
//   3       "cleversafe"          version 4 with the region "no-region"
//   4       "iij"                 IIJ signature and headers
//   5       "exoscale-sos"        version 2, Exoscale variant
//   6       "mudohcloud"          OSS signature and headers
//   7       "riak"                version 2; renames copy by download and upload
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/include/file/dir.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/storage/common/client_factory.h"
#include "core/network/storage/s3/client/s3_settings.h"

namespace Network::Http {
struct SslSettings;
}  // namespace Network::Http

namespace Network::Storage {
class Client;
}  // namespace Network::Storage

namespace Network::Storage::S3 {

using S3Flavour = uint32_t;

inline constexpr S3Flavour kFlavourAmzV4Header = 0;
inline constexpr S3Flavour kFlavourAmzV4Query = 1;
inline constexpr S3Flavour kFlavourAmzV2 = 2;
inline constexpr S3Flavour kFlavourCleversafe = 3;
inline constexpr S3Flavour kFlavourIij = 4;
inline constexpr S3Flavour kFlavourExoscale = 5;
inline constexpr S3Flavour kFlavourMudoh = 6;
inline constexpr S3Flavour kFlavourRiak = 7;
inline constexpr S3Flavour kFlavourCount = 8;

// The flavour of an exactly spelt name (case matters, no blanks). Throws
// Common::Error 0x40021 "Unsupported file type." for any other text.
S3Flavour GetFlavourByName(std::string_view name);

// The lock-owner name of an account: "S3-" + account + "-", or "S3-" alone
// for an empty account, widened byte by byte.
std::u16string MakeLockOwnerName(const std::string& account);

// Builds one mount's connection for a flavour: the signer, the HTTP
// connection settings, the listing vocabulary, the connection context and
// the S3 client. Lives only inside Connect, on its thread.
class AbstractClientFactory : public ClientFactory {
 public:
  // Opens the lock journal when `lockDirectory` is given (ClientFactory).
  // Throws 0x2820006 "Mandatory parameter is expected." (content
  // "ChunkStoragePath") for an empty ChunkStoragePath, and 0x40029 "Cannot
  // resolve the file name." with "path" for one that does not begin with
  // '/' or names no bucket ("/", "//x"): chunk sets need a bucket to live in.
  AbstractClientFactory(const ClientSettings& clientSettings, const S3UserSettings& user,
                        const std::string& account, std::unique_ptr<rio_dir> lockDirectory);

  // Each flavour supplies CreateTraits (its header and metadata prefixes)
  // and these two.
  virtual Network::Http::ConnectionSettings CreateHttpConnectionSettings(
      const S3Endpoint& endpoint) = 0;
  virtual std::shared_ptr<Network::Storage::AccountLogic> CreateAccountLogic(const S3Endpoint& endpoint) = 0;

  // The signer, then the connection settings (where a missing Region of the
  // Amazon version-4 flavours fails), then the connection context, then the
  // client. `ssl` is null for plain HTTP.
  std::shared_ptr<Network::Storage::Client> CreateClient(const S3Endpoint& endpoint,
                                                         const Network::Http::SslSettings* ssl);

  const std::u16string& GetChunkStoragePath() const { return chunkStoragePath_; }

 private:
  std::u16string chunkStoragePath_;
};

// "amz-v4-h" (header form) and "amz", "amz-v4-q" (query form): signature
// version 4 in the Region setting, which is required.
class ClientFactoryAmzV4 : public AbstractClientFactory {
 public:
  ClientFactoryAmzV4(const ClientSettings& clientSettings, const S3UserSettings& user,
                     const std::string& account, std::unique_ptr<rio_dir> lockDirectory,
                     bool headerForm);
  std::shared_ptr<Network::Storage::Traits> CreateTraits() override;
  Network::Http::ConnectionSettings CreateHttpConnectionSettings(const S3Endpoint& endpoint) override;
  std::shared_ptr<Network::Storage::AccountLogic> CreateAccountLogic(const S3Endpoint& endpoint) override;

 private:
  const bool headerForm_;
};

// "amz-v2", "swisscom" (flavour 2) and "riak" (flavour 7, which renames by
// download and upload): signature version 2.
class ClientFactoryAmzV2 : public AbstractClientFactory {
 public:
  ClientFactoryAmzV2(const ClientSettings& clientSettings, const S3UserSettings& user,
                     const std::string& account, std::unique_ptr<rio_dir> lockDirectory,
                     S3Flavour flavour);
  std::shared_ptr<Network::Storage::Traits> CreateTraits() override;
  Network::Http::ConnectionSettings CreateHttpConnectionSettings(const S3Endpoint& endpoint) override;
  std::shared_ptr<Network::Storage::AccountLogic> CreateAccountLogic(const S3Endpoint& endpoint) override;

 private:
  const S3Flavour flavour_;
};

// "cleversafe": version 4 in the header, region "no-region", the Server as
// given.
class ClientFactoryAmzV4WithoutRegion : public AbstractClientFactory {
 public:
  using AbstractClientFactory::AbstractClientFactory;
  std::shared_ptr<Network::Storage::Traits> CreateTraits() override;
  Network::Http::ConnectionSettings CreateHttpConnectionSettings(const S3Endpoint& endpoint) override;
  std::shared_ptr<Network::Storage::AccountLogic> CreateAccountLogic(const S3Endpoint& endpoint) override;
};

// "iij": the IIJGIO signature and x-iijgio- headers at the provider's host.
class ClientFactoryIIJ : public AbstractClientFactory {
 public:
  using AbstractClientFactory::AbstractClientFactory;
  std::shared_ptr<Network::Storage::Traits> CreateTraits() override;
  Network::Http::ConnectionSettings CreateHttpConnectionSettings(const S3Endpoint& endpoint) override;
  std::shared_ptr<Network::Storage::AccountLogic> CreateAccountLogic(const S3Endpoint& endpoint) override;
};

// "exoscale-sos": version 2 with the provider's variant at its host.
class ClientFactoryExoscale : public AbstractClientFactory {
 public:
  using AbstractClientFactory::AbstractClientFactory;
  std::shared_ptr<Network::Storage::Traits> CreateTraits() override;
  Network::Http::ConnectionSettings CreateHttpConnectionSettings(const S3Endpoint& endpoint) override;
  std::shared_ptr<Network::Storage::AccountLogic> CreateAccountLogic(const S3Endpoint& endpoint) override;
};

// "mudohcloud": the OSS signature and x-oss- headers, region "cn-hongkong",
// the Server as given.
class ClientFactoryMudoh : public AbstractClientFactory {
 public:
  using AbstractClientFactory::AbstractClientFactory;
  std::shared_ptr<Network::Storage::Traits> CreateTraits() override;
  Network::Http::ConnectionSettings CreateHttpConnectionSettings(const S3Endpoint& endpoint) override;
  std::shared_ptr<Network::Storage::AccountLogic> CreateAccountLogic(const S3Endpoint& endpoint) override;
};

// The factory of `flavour`; throws 0x40021 "Unsupported file type." for a
// number of 8 or more.
std::unique_ptr<AbstractClientFactory> MakeClientFactory(S3Flavour flavour,
                                                         const ClientSettings& clientSettings,
                                                         const S3UserSettings& user,
                                                         const std::string& account,
                                                         std::unique_ptr<rio_dir> lockDirectory);

// The S3 client of a mount: MakeClientFactory, then CreateClient; the
// factory is gone when Connect returns, also after a failure. Takes
// `lockDirectory` in every case (it is empty afterwards). Throws
// Common::Error; `client` is set only on success.
void Connect(std::shared_ptr<Network::Storage::Client>& client, S3Flavour flavour,
             const S3UserSettings& user, const S3Endpoint& endpoint,
             const ClientSettings& clientSettings, const Network::Http::SslSettings* ssl,
             std::unique_ptr<rio_dir>& lockDirectory);

}  // namespace Network::Storage::S3
