/*
 * Turns a flavour number into a working S3 client. GetFlavourByName maps settings text to a
 * number. MakeClientFactory picks one of six factory classes for it. CreateClient then has that
 * factory build the signer, the HTTP connection settings and the connection context, and wraps
 * them in an S3 client with the chunk storage path. The factories differ only in the traits
 * prefixes, the flavour passed to the connection settings and the signer class they build. Connect
 * joins these steps and drops the factory at its end.
 */
#include "core/network/storage/s3/client/client_factory.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"
#include "core/common/message_catalogue.h"
#include "core/network/storage/common/client.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/rest_errors.h"
#include "core/network/storage/common/rest/rest_text.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/account_logic_v2.h"
#include "core/network/storage/s3/client/client.h"
#include "core/network/storage/s3/client/http_connection_settings.h"
#include "core/network/storage/s3/client/s3_traits.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/s3/client/client_factory");

namespace Network::Storage::S3 {
namespace {

// One row of the name table. Several names may share a flavour.
struct FlavourName {
  std::string_view name;
  S3Flavour flavour;
};

// Each name must appear once; the lookup returns the first exact match. Adding an alias means
// adding a row.
constexpr FlavourName kFlavourNames[] = {
    {"amz-v4-q", kFlavourAmzV4Query}, {"amz", kFlavourAmzV4Query},
    {"amz-v4-h", kFlavourAmzV4Header}, {"amz-v2", kFlavourAmzV2},
    {"swisscom", kFlavourAmzV2},      {"iij", kFlavourIij},
    {"cleversafe", kFlavourCleversafe}, {"exoscale-sos", kFlavourExoscale},
    {"mudohcloud", kFlavourMudoh},    {"riak", kFlavourRiak},
};

// Header and metadata prefixes handed to the S3 traits of each dialect.
constexpr char kAmazonHeaderPrefix[] = "x-amz-";
constexpr char kAmazonMetadataPrefix[] = "x-amz-meta-";
constexpr char kIijHeaderPrefix[] = "x-iijgio-";
constexpr char kIijMetadataPrefix[] = "x-iijgio-meta-";
constexpr char kOssHeaderPrefix[] = "x-oss-";
constexpr char kOssMetadataPrefix[] = "x-oss-meta-";
// Fixed signing regions for the flavours whose signers ignore endpoint.Region.
constexpr char kCleversafeRegion[] = "no-region";
constexpr char kIijRegion[] = "JP-WEST1";
constexpr char kMudohRegion[] = "cn-hongkong";

// Used by four factories: AmzV4, AmzV2, AmzV4WithoutRegion and Exoscale.
std::shared_ptr<Network::Storage::Traits> AmazonTraits() {
  return std::make_shared<Traits>(kAmazonHeaderPrefix, kAmazonMetadataPrefix);
}

}  // namespace

// A linear scan of the table. Comparison is exact, so "AMZ" or " amz" fails.
S3Flavour GetFlavourByName(std::string_view name) {
  for (const FlavourName& entry : kFlavourNames) {
    if (entry.name == name) return entry.flavour;
  }
  Common::ThrowError(Common::MakeError(Common::FileError::kUnsupportedType, QEL_LOCATION));
}

std::u16string MakeLockOwnerName(const std::string& account) {
  // For example, account "K1" gives u"S3-K1-".
  return WidenToUtf16(account.empty() ? std::string("S3-") : "S3-" + account + "-");
}

// The base ClientFactory is constructed first and takes the lock directory, so the path checks
// below run after the lock directory has been handed over.
AbstractClientFactory::AbstractClientFactory(const ClientSettings& clientSettings,
                                             const S3UserSettings& user,
                                             const std::string& account,
                                             std::unique_ptr<rio_dir> lockDirectory)
    : ClientFactory(clientSettings, user.HomePath, user.Administrator, MakeLockOwnerName(account),
                    std::move(lockDirectory)),
      chunkStoragePath_(user.ChunkStoragePath) {
  // This must come before the front() call below, which an empty path would make undefined.
  if (chunkStoragePath_.empty()) {
    constexpr Common::CodedMessage kMissing = RestError::kMandatoryParameter;
    Common::ThrowError(Common::Error(kMissing.code, Common::GetMessageText(kMissing.message),
                                     "ChunkStoragePath", QEL_LOCATION));
  }
  std::string container, rest;
  SplitContainerPath(ToUtf8String(chunkStoragePath_), container, rest);
  // Both a leading '/' and a non-empty container are needed. For example, "chunks/x" fails the
  // first test.
  if (chunkStoragePath_.front() != u'/' || container.empty()) {
    const std::string path = ToUtf8String(chunkStoragePath_);
    constexpr Common::CodedMessage kUnresolved = Common::FileError::kUnresolvedName;
    Common::ThrowError(Common::MakeParameterError(
        kUnresolved.code, Common::GetMessageText(kUnresolved.message), QEL_LOCATION,
        {Common::ErrorParameter::Narrow("path", path.c_str())}));
  }
}

std::shared_ptr<Network::Storage::Client> AbstractClientFactory::CreateClient(
    const S3Endpoint& endpoint, const Network::Http::SslSettings* ssl) {
  // The signer is moved into the context, which owns it from then on.
  std::shared_ptr<Network::Storage::AccountLogic> logic = CreateAccountLogic(endpoint);
  const Network::Http::ConnectionSettings connection = CreateHttpConnectionSettings(endpoint);
  std::shared_ptr<ConnectionContext> context =
      CreateConnectionContext(connection, ssl, std::move(logic));
  return CreateS3Client(std::move(context), chunkStoragePath_);
}

ClientFactoryAmzV4::ClientFactoryAmzV4(const ClientSettings& clientSettings,
                                       const S3UserSettings& user, const std::string& account,
                                       std::unique_ptr<rio_dir> lockDirectory, bool headerForm)
    : AbstractClientFactory(clientSettings, user, account, std::move(lockDirectory)),
      headerForm_(headerForm) {}

std::shared_ptr<Network::Storage::Traits> ClientFactoryAmzV4::CreateTraits() {
  return AmazonTraits();
}

Network::Http::ConnectionSettings ClientFactoryAmzV4::CreateHttpConnectionSettings(
    const S3Endpoint& endpoint) {
  // Only a bool is stored, so the flavour number is rebuilt here: true gives 0 and false gives 1.
  return S3::CreateHttpConnectionSettings(headerForm_ ? kFlavourAmzV4Header : kFlavourAmzV4Query,
                                          endpoint.Server, endpoint.Region, endpoint.Port);
}

std::shared_ptr<Network::Storage::AccountLogic> ClientFactoryAmzV4::CreateAccountLogic(const S3Endpoint& endpoint) {
  // The settings names map onto the signer as follows: endpoint.Account is the access key id and
  // endpoint.AccessKey is the secret.
  return std::make_shared<AccountLogicAmzV4>(headerForm_, endpoint.Region, endpoint.Account,
                                             endpoint.AccessKey);
}

ClientFactoryAmzV2::ClientFactoryAmzV2(const ClientSettings& clientSettings,
                                       const S3UserSettings& user, const std::string& account,
                                       std::unique_ptr<rio_dir> lockDirectory, S3Flavour flavour)
    : AbstractClientFactory(clientSettings, user, account, std::move(lockDirectory)),
      flavour_(flavour) {}

std::shared_ptr<Network::Storage::Traits> ClientFactoryAmzV2::CreateTraits() {
  return AmazonTraits();
}

Network::Http::ConnectionSettings ClientFactoryAmzV2::CreateHttpConnectionSettings(
    const S3Endpoint& endpoint) {
  // flavour_ is 2 or 7 here, so a flavour-7 mount reaches the connection settings with its own
  // number.
  return S3::CreateHttpConnectionSettings(flavour_, endpoint.Server, endpoint.Region, endpoint.Port);
}

std::shared_ptr<Network::Storage::AccountLogic> ClientFactoryAmzV2::CreateAccountLogic(const S3Endpoint& endpoint) {
  // With flavour 7, the options come out as 0, the same as for flavour 2.
  return std::make_shared<AccountLogicAmzV2>(flavour_, endpoint.Region, endpoint.Account,
                                             endpoint.AccessKey);
}

std::shared_ptr<Network::Storage::Traits> ClientFactoryAmzV4WithoutRegion::CreateTraits() {
  return AmazonTraits();
}

Network::Http::ConnectionSettings ClientFactoryAmzV4WithoutRegion::CreateHttpConnectionSettings(
    const S3Endpoint& endpoint) {
  // The connection still receives endpoint.Region, but the signer below does not use it.
  return S3::CreateHttpConnectionSettings(kFlavourCleversafe, endpoint.Server, endpoint.Region,
                                          endpoint.Port);
}

std::shared_ptr<Network::Storage::AccountLogic> ClientFactoryAmzV4WithoutRegion::CreateAccountLogic(
    const S3Endpoint& endpoint) {
  // This signer always uses the header form and the fixed region.
  return std::make_shared<AccountLogicAmzV4>(true, kCleversafeRegion, endpoint.Account,
                                             endpoint.AccessKey);
}

std::shared_ptr<Network::Storage::Traits> ClientFactoryIIJ::CreateTraits() {
  return std::make_shared<Traits>(kIijHeaderPrefix, kIijMetadataPrefix);
}

Network::Http::ConnectionSettings ClientFactoryIIJ::CreateHttpConnectionSettings(
    const S3Endpoint& endpoint) {
  return S3::CreateHttpConnectionSettings(kFlavourIij, endpoint.Server, endpoint.Region,
                                          endpoint.Port);
}

std::shared_ptr<Network::Storage::AccountLogic> ClientFactoryIIJ::CreateAccountLogic(const S3Endpoint& endpoint) {
  // AccountLogicIIJ does not keep the region it is passed.
  return std::make_shared<AccountLogicIIJ>(kIijRegion, endpoint.Account, endpoint.AccessKey);
}

std::shared_ptr<Network::Storage::Traits> ClientFactoryExoscale::CreateTraits() {
  return AmazonTraits();
}

Network::Http::ConnectionSettings ClientFactoryExoscale::CreateHttpConnectionSettings(
    const S3Endpoint& endpoint) {
  return S3::CreateHttpConnectionSettings(kFlavourExoscale, endpoint.Server, endpoint.Region,
                                          endpoint.Port);
}

std::shared_ptr<Network::Storage::AccountLogic> ClientFactoryExoscale::CreateAccountLogic(const S3Endpoint& endpoint) {
  // Passing flavour 5 turns on the "delete=" option in the signer.
  return std::make_shared<AccountLogicAmzV2>(kFlavourExoscale, endpoint.Region, endpoint.Account,
                                             endpoint.AccessKey);
}

std::shared_ptr<Network::Storage::Traits> ClientFactoryMudoh::CreateTraits() {
  return std::make_shared<Traits>(kOssHeaderPrefix, kOssMetadataPrefix);
}

Network::Http::ConnectionSettings ClientFactoryMudoh::CreateHttpConnectionSettings(
    const S3Endpoint& endpoint) {
  return S3::CreateHttpConnectionSettings(kFlavourMudoh, endpoint.Server, endpoint.Region,
                                          endpoint.Port);
}

std::shared_ptr<Network::Storage::AccountLogic> ClientFactoryMudoh::CreateAccountLogic(const S3Endpoint& endpoint) {
  return std::make_shared<AccountLogicMudoh>(kMudohRegion, endpoint.Account, endpoint.AccessKey);
}

std::unique_ptr<AbstractClientFactory> MakeClientFactory(S3Flavour flavour,
                                                         const ClientSettings& clientSettings,
                                                         const S3UserSettings& user,
                                                         const std::string& account,
                                                         std::unique_ptr<rio_dir> lockDirectory) {
  switch (flavour) {
    case kFlavourAmzV4Header:
    case kFlavourAmzV4Query:
      // The bool is true only for flavour 0.
      return std::make_unique<ClientFactoryAmzV4>(clientSettings, user, account,
                                                  std::move(lockDirectory),
                                                  flavour == kFlavourAmzV4Header);
    case kFlavourAmzV2:
    // Flavours 2 and 7 share one factory class, which keeps the number to tell them apart.
    case kFlavourRiak:
      return std::make_unique<ClientFactoryAmzV2>(clientSettings, user, account,
                                                  std::move(lockDirectory), flavour);
    case kFlavourCleversafe:
      return std::make_unique<ClientFactoryAmzV4WithoutRegion>(clientSettings, user, account,
                                                               std::move(lockDirectory));
    case kFlavourIij:
      return std::make_unique<ClientFactoryIIJ>(clientSettings, user, account,
                                                std::move(lockDirectory));
    case kFlavourExoscale:
      return std::make_unique<ClientFactoryExoscale>(clientSettings, user, account,
                                                     std::move(lockDirectory));
    case kFlavourMudoh:
      return std::make_unique<ClientFactoryMudoh>(clientSettings, user, account,
                                                  std::move(lockDirectory));
    default:
      Common::ThrowError(Common::MakeError(Common::FileError::kUnsupportedType, QEL_LOCATION));
  }
}

void Connect(std::shared_ptr<Network::Storage::Client>& client, S3Flavour flavour,
             const S3UserSettings& user, const S3Endpoint& endpoint,
             const ClientSettings& clientSettings, const Network::Http::SslSettings* ssl,
             std::unique_ptr<rio_dir>& lockDirectory) {
  // The lock directory is taken from the caller first, so the caller's pointer is empty even when
  // the check below throws; it is then destroyed during unwinding.
  std::unique_ptr<rio_dir> directory = std::move(lockDirectory);
  if (flavour >= kFlavourCount)
    Common::ThrowError(Common::MakeError(Common::FileError::kUnsupportedType, QEL_LOCATION));
  // The factory is a local, so it is destroyed on return and also on a throw.
  std::unique_ptr<AbstractClientFactory> factory =
      MakeClientFactory(flavour, clientSettings, user, endpoint.Account, std::move(directory));
  // The client is assigned only after CreateClient returns, so a failure leaves the caller's
  // pointer as it was.
  client = factory->CreateClient(endpoint, ssl);
}

}  // namespace Network::Storage::S3
