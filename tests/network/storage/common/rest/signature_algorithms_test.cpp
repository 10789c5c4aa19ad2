/*
 * Checks the signing helpers (SHA-256, HMAC-SHA256, HMAC-SHA1, Base64 and lower-case hex) two
 * ways: against fixed expected texts, and against the openssl command line run over the same
 * bytes. Bytes and FromHex turn test text into byte vectors. OpenSslAnswer writes those bytes to a
 * temporary file, runs the tool on it and returns the first word of its output, so both sides
 * compare as strings. The last test gives ApplyHMAC a length that does not fit its digest and
 * checks the error it throws.
 */
#include "core/network/storage/common/rest/signature_algorithms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "core/common/error.h"

namespace Network::Storage {
namespace {

// Each char is copied as one byte; no terminator is added.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Each pair of hex digits becomes one byte. With an odd count the last digit is ignored, because
  // the loop needs two characters left.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs the openssl command line over `data` and answers the first word of its
// output: the digest in hex with -r, or the Base64 text.
std::string OpenSslAnswer(const std::string& arguments, const std::vector<uint8_t>& data) {
  // mkstemp rewrites the XXXXXX in place, so the name must be a writable array; the shell redirect
  // then uses that same name.
  char path[] = "/tmp/qel_hash_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // With no data the file stays empty, which is how the empty input reaches the tool.
  if (!data.empty()) {
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // The descriptor is closed before the tool starts, so the tool reads the complete file.
  close(fd);
  std::string command = "openssl " + arguments + " < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // If popen failed, output stays empty and the comparison in the caller fails. A nonzero exit
  // status is reported with the command line.
  if (pipe) {
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  unlink(path);
  // With -r the hex digest is followed by a space and the file marker, and Base64 output ends at a
  // line break. If neither character appears, the whole output is returned.
  return output.substr(0, output.find_first_of(" \n"));
}

// keyHex stays as hex text because the same string feeds both FromHex and openssl's hexkey option.
struct HmacCase {
  const char* name;
  bool sha256;
  std::string keyHex;
  std::string data;
  std::string expected;
};

TEST(SignatureAlgorithmsTest, HmacMatchesPublishedVectorsAndTheCommandLine) {
  const HmacCase cases[] = {
      {"RFC 4231 case 1", true, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
       "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 case 2", true, "4a656665", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 2202 case 1", false, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
  };
  for (const HmacCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> key = FromHex(c.keyHex);
    // The cast gives both branches of the conditional one common reference type.
    const SignatureAlgorithm& algorithm =
        c.sha256 ? static_cast<const SignatureAlgorithm&>(GetHmacSha256()) : GetHmacSha1();
    std::vector<uint8_t> mac = algorithm.Compute(key.data(), key.size(), c.data.data(), c.data.size());
    // 32 bytes is the SHA-256 digest size and 20 the SHA-1 size.
    EXPECT_EQ(mac.size(), c.sha256 ? 32u : 20u);
    EXPECT_EQ(ToHexLower(mac), c.expected);
    std::string digest = c.sha256 ? "-sha256" : "-sha1";
    EXPECT_EQ(OpenSslAnswer("dgst " + digest + " -r -mac HMAC -macopt hexkey:" + c.keyHex, Bytes(c.data)),
              c.expected);
  }
}

TEST(SignatureAlgorithmsTest, Sha256MatchesPublishedVectorsAndTheCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    std::vector<uint8_t> digest = GetSha256().Compute(input.data(), input.size());
    EXPECT_EQ(ToHexLower(digest), expected);
    EXPECT_EQ(OpenSslAnswer("dgst -sha256 -r", Bytes(input)), expected);
  }
  // A null pointer with no bytes is the empty input.
  EXPECT_EQ(ToHexLower(GetSha256().Compute(nullptr, 0)), cases[0].second);
}

TEST(SignatureAlgorithmsTest, Base64MatchesRfc4648AndTheCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(EncodeBase64(Bytes(input)), expected);
    if (!input.empty()) {
      EXPECT_EQ(OpenSslAnswer("base64 -A", Bytes(input)), expected);
    }
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // The 256 bytes split into 85 groups of three plus one, so the last group needs "==" padding.
  // Without -A, openssl would wrap its output into lines, and OpenSslAnswer would return only the
  // first line.
  EXPECT_EQ(EncodeBase64(all), OpenSslAnswer("base64 -A", all));
}

TEST(SignatureAlgorithmsTest, Base64RangeTakesAnyAlphabetWithOrWithoutPadding) {
  // The URL-safe alphabet of RFC 4648 section 5: bytes fb ff give "-_".
  const char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::vector<uint8_t> bytes = {0xfb, 0xff, 0xbf, 0xfb, 0xff};
  std::string text = "x:";
  // The output is appended after the existing "x:". Five bytes are one full group of four
  // characters plus three characters for the last two bytes; with the padding flag false, no "="
  // is added.
  EncodeBase64Range(text, bytes.data(), bytes.data() + bytes.size(), kUrlAlphabet, false);
  EXPECT_EQ(text, "x:-_-_-_8");
  text.clear();
  // Four bytes with padding: one group of four characters, then two characters and "==", eight in
  // all.
  EncodeBase64Range(text, bytes.data(), bytes.data() + 4, kUrlAlphabet, true);
  EXPECT_EQ(text, "-_-_-w==");
  text.clear();
  // An empty range appends nothing, even with padding on.
  EncodeBase64Range(text, bytes.data(), bytes.data(), kUrlAlphabet, true);
  EXPECT_EQ(text, "");
}

TEST(SignatureAlgorithmsTest, HexIsLowerCaseHighNibbleFirst) {
  EXPECT_EQ(ToHexLower({}), "");
  EXPECT_EQ(ToHexLower({0x00, 0x0f, 0xa5, 0xff}), "000fa5ff");
}

TEST(SignatureAlgorithmsTest, HmacOfUnexpectedLengthThrowsOutOfMemory) {
  try {
    // SHA-256 yields 32 bytes while 20 is expected, and that mismatch must throw.
    ApplyHMAC(EVP_sha256(), 20, "k", 1, "d", 1);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    // The thrown error carries the code and names ApplyHMAC as its location.
    EXPECT_EQ(error.Code(), 0xFFF2u);
    EXPECT_STREQ(error.Location().function, "ApplyHMAC");
  }
}

}  // namespace
}  // namespace Network::Storage
