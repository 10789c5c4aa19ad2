// The entry into the S3 dialects: the flavour a settings file names.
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
#include <string_view>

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

}  // namespace Network::Storage::S3
