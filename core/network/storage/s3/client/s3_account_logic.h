// Network::Storage::S3::AccountLogic: the base of the S3 request signers.
// All of them address path style: the request path of "bucket/key" is
// "/bucket/key".
#pragma once

#include <string>

#include "core/network/storage/common/rest/account_logic.h"

namespace Network::Storage::S3 {

class AccountLogic : public Network::Storage::AccountLogic {
 public:
  std::string GetResourcePath(const std::string& resource) const override {
    return !resource.empty() && resource.front() == '/' ? resource : "/" + resource;
  }
};

}  // namespace Network::Storage::S3
