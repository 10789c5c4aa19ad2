#include "core/network/storage/s3/client/client_factory.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/s3/client/client_factory");

namespace Network::Storage::S3 {
namespace {

struct FlavourName {
  std::string_view name;
  S3Flavour flavour;
};

constexpr FlavourName kFlavourNames[] = {
    {"amz-v4-q", kFlavourAmzV4Query}, {"amz", kFlavourAmzV4Query},
    {"amz-v4-h", kFlavourAmzV4Header}, {"amz-v2", kFlavourAmzV2},
    {"swisscom", kFlavourAmzV2},      {"iij", kFlavourIij},
    {"cleversafe", kFlavourCleversafe}, {"exoscale-sos", kFlavourExoscale},
    {"mudohcloud", kFlavourMudoh},    {"riak", kFlavourRiak},
};

}  // namespace

S3Flavour GetFlavourByName(std::string_view name) {
  for (const FlavourName& entry : kFlavourNames) {
    if (entry.name == name) return entry.flavour;
  }
  Common::ThrowError(Common::MakeError(Common::FileError::kUnsupportedType, QEL_LOCATION));
}

}  // namespace Network::Storage::S3
