/*
 * Builds the version-2 "Authorization" value and the three signers that share one base. The base
 * stores a word, string-to-sign options and a key pair, and at Sign time it stamps "Date" and then
 * signs the request.
 */
#include "core/network/storage/s3/client/account_logic_v2.h"

#include "core/network/storage/common/rest/signature_algorithms.h"
#include "core/network/storage/s3/client/signature_v2.h"
#include "core/network/storage/common/rest/rest_time.h"

namespace Network::Storage::S3 {
namespace {

// The number of the "exoscale-sos" flavour. It alone switches on the "delete=" option of the
// string to sign.
constexpr uint32_t kExoscaleFlavour = 5;

}  // namespace

// The MAC is keyed with the secret and computed over the string to sign. With word "AWS" and id
// "K", the result is "AWS K:" followed by the Base64 of the MAC.
std::string ComputeAuthorizationV2(const std::string& word, const std::string& accessKeyId,
                                   const std::string& secretAccessKey,
                                   const std::string& stringToSign) {
  const std::vector<uint8_t> mac = GetHmacSha1().Compute(secretAccessKey.data(), secretAccessKey.size(),
                                                         stringToSign.data(), stringToSign.size());
  return word + " " + accessKeyId + ":" + EncodeBase64(mac);
}

AccountLogicV2Base::AccountLogicV2Base(const char* word, uint32_t options, std::string accessKeyId,
                                       std::string secretAccessKey)
    : word_(word),
      options_(options),
      accessKeyId_(std::move(accessKeyId)),
      secretAccessKey_(std::move(secretAccessKey)) {}

// The host is ignored, because the version-2 string to sign is built from the request alone.
void AccountLogicV2Base::Sign(Request& request, const std::string& /*host*/) const {
  SignAt(request, GetCurrentTimeRfc1123());
}

void AccountLogicV2Base::SignAt(Request& request, const std::string& date) const {
  // "Date" is set before the next statement builds the string to sign from the request, so the
  // signature covers the date that is sent.
  request.SetHeader("Date", date);
  request.SetHeader("Authorization", ComputeAuthorizationV2(word_, accessKeyId_, secretAccessKey_,
                                                            BuildStringToSignV2(request, options_)));
}

AccountLogicAmzV2::AccountLogicAmzV2(uint32_t flavour, std::string region, std::string accessKeyId,
                                     std::string secretAccessKey)
    : AccountLogicV2Base("AWS", flavour == kExoscaleFlavour ? kV2DeleteWithEquals : 0,
                         std::move(accessKeyId), std::move(secretAccessKey)),
      region_(std::move(region)),
      flavour_(flavour) {}

AccountLogicIIJ::AccountLogicIIJ(const std::string& /*region*/, std::string accessKeyId,
                                 std::string secretAccessKey)
    : AccountLogicV2Base("IIJGIO", 0, std::move(accessKeyId), std::move(secretAccessKey)) {}

// The region is not kept. GetRegion answers the fixed one.
AccountLogicMudoh::AccountLogicMudoh(const std::string& /*region*/, std::string accessKeyId,
                                     std::string secretAccessKey)
    : AccountLogicV2Base("OSS", kV2UnencodedResource, std::move(accessKeyId), std::move(secretAccessKey)) {}

}  // namespace Network::Storage::S3
