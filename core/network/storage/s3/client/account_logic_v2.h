// The signers of AWS Signature Version 2 and its provider variants. They
// differ only in the word before the credentials, the options of the string
// to sign and the region they answer:
//
//   class              word      options                  region
//   AccountLogicAmzV2  "AWS"     delete= for flavour 5    as given
//   AccountLogicIIJ    "IIJGIO"  none                     "JP-WEST1"
//   AccountLogicMudoh  "OSS"     unencoded resource       "cn-hongkong"
//
// Each sets "Date" to the current RFC 1123 time and "Authorization" to
// word " " access key id ":" Base64 (HMAC-SHA1 (secret, string to sign)).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/s3/client/s3_account_logic.h"

namespace Network::Storage::S3 {

// The "Authorization" value of a version-2 signature.
std::string ComputeAuthorizationV2(const std::string& word, const std::string& accessKeyId,
                                   const std::string& secretAccessKey,
                                   const std::string& stringToSign);

// The signing shared by the three classes below.
class AccountLogicV2Base : public AccountLogic {
 public:
  void Sign(Request& request, const std::string& host) const override;
  // Sign with `date` (an RFC 1123 time) in place of the current time.
  void SignAt(Request& request, const std::string& date) const;

  const char* GetWord() const { return word_; }
  uint32_t GetOptions() const { return options_; }

 protected:
  AccountLogicV2Base(const char* word, uint32_t options, std::string accessKeyId,
                     std::string secretAccessKey);

 private:
  const char* word_;
  uint32_t options_;
  std::string accessKeyId_;
  std::string secretAccessKey_;  // HMAC key material only
};

class AccountLogicAmzV2 final : public AccountLogicV2Base {
 public:
  // Flavour 5 ("exoscale-sos") writes a valueless "delete" as "delete=".
  AccountLogicAmzV2(uint32_t flavour, std::string region, std::string accessKeyId,
                    std::string secretAccessKey);
  std::string GetRegion() const override { return region_; }
  uint32_t GetFlavour() const { return flavour_; }

 private:
  std::string region_;
  uint32_t flavour_;
};

class AccountLogicIIJ final : public AccountLogicV2Base {
 public:
  // The region is fixed; the argument is not kept.
  AccountLogicIIJ(const std::string& region, std::string accessKeyId, std::string secretAccessKey);
  std::string GetRegion() const override { return "JP-WEST1"; }
};

class AccountLogicMudoh final : public AccountLogicV2Base {
 public:
  // The region is fixed; the argument is not kept.
  AccountLogicMudoh(const std::string& region, std::string accessKeyId, std::string secretAccessKey);
  std::string GetRegion() const override { return "cn-hongkong"; }
};

}  // namespace Network::Storage::S3
