// Network::Storage::S3::AccountLogicAmzV4: signs requests with AWS Signature
// Version 4 for the S3 service, in the "Authorization" header (header form)
// or in X-Amz-* query parameters valid for an hour (query form).
//
//   auto logic = std::make_shared<AccountLogicAmzV4>(true, "us-east-1", id, secret);
//   logic->Sign(request, "s3.example.com");   // called by Request::Execute
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/s3/client/s3_account_logic.h"

namespace Network::Storage::S3 {

// What a signature adds to a request: headers and query parameters, each
// replacing one of the same name.
struct SignatureAdditions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;
};

class AccountLogicAmzV4 final : public AccountLogic {
 public:
  AccountLogicAmzV4(bool headerForm, std::string region, std::string accessKeyId,
                    std::string secretAccessKey);

  void Sign(Request& request, const std::string& host) const override;
  std::string GetRegion() const override { return region_; }

  // Sign at `timestamp` (yyyymmddThhmmssZ) in place of the current time.
  void SignAt(Request& request, const std::string& host, const std::string& timestamp) const;

  // The signature of a request made of these parts at `timestamp`.
  // `resourcePath` is the unencoded path; `payloadHash` gives the hex SHA-256
  // of the body and is called by the header form only.
  SignatureAdditions ComputeSignature(const std::string& method, const std::string& resourcePath,
                                      const HeaderMap& headers, const QueryMap& query,
                                      const std::string& host, const std::string& timestamp,
                                      const std::function<std::string()>& payloadHash) const;

 private:
  bool headerForm_;
  std::string region_;
  std::string accessKeyId_;
  std::string secretAccessKey_;  // HMAC key material only
};

}  // namespace Network::Storage::S3
