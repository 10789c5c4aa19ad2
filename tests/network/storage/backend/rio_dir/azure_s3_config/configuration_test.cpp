/*
 * Runs settings files through Configuration the way a mount reads them and compares each outcome
 * with a table of cases. Each case is written to its own folder under a scratch directory beneath
 * the working directory. xmllint checks it against the case's well-formedness flag, then ReadAll
 * turns it into a flat string map or a single "error" entry. Expected maps list only the keys that
 * differ from kMinimal. After each read the captured trace is searched for the secret, and lines
 * naming the configuration source are counted against the case.
 */
#include "core/network/storage/backend/rio_dir/azure_s3_config/configuration.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "core/common/trace_sink.h"
#include "common/trace_capture.h"

// The trace level is read once per process, so it is set before anything runs.
static const int kTraceLevelSet = setenv("ZAV_TRACE_LEVEL", "info", 1);

namespace Network::Storage::Backend {
namespace {

// A made-up secret: tests compare it, never print it.
constexpr char kSecret[] = "tEsT+SeCrEt/0123456789abcdefghijKLMNOPQ";

using Summary = std::map<std::string, std::string>;

// Converts a UTF-16 value from the configuration to UTF-8 so it can sit in a Summary.
std::string Narrow(const std::u16string& text) {
  std::string utf8;
  Common::Utf16ToUtf8(utf8, text.c_str());
  return utf8;
}

// Reduces an error to "0x<code> at <function>". It adds content=... when the parameter names begin
// "content," and line= column= when they begin "line,column,". A missing Region, for example,
// gives "0x3b0001 at GetTagValue content=Region".
std::string Describe(const Common::Error& error) {
  // snprintf truncates to the buffer rather than writing past it.
  char code[16];
  snprintf(code, sizeof code, "0x%x", error.Code());
  std::string text = std::string(code) + " at " +
                     (error.Location().function ? error.Location().function : "?");
  // Null parameter names count as none, so neither suffix is added.
  const std::string names = error.GetParameterNames() ? error.GetParameterNames() : "";
  if (names.starts_with("content,")) text += std::string(" content=") + error.GetAnsiParameter("content");
  if (names.starts_with("line,column,"))
    text += " line=" + std::to_string(error.GetNumberParameter("line")) +
            " column=" + std::to_string(error.GetNumberParameter("column"));
  return text;
}

// Everything the secret could leak into.
bool MentionsSecret(const Common::Error& error) {
  // Walks the chain of inner errors until one reports no failure, checking the formatted error,
  // its message and its content parameter at each level.
  for (Common::Error e = error; e.Failed(); e = e.InnerError()) {
    if (Common::FormatError(e).find(kSecret) != std::string::npos) return true;
    if (Narrow(e.GetMessage()).find(kSecret) != std::string::npos) return true;
    const char* content = e.GetAnsiParameter("content");
    // Only the start of the secret is searched here, so a content value holding just part of it
    // still counts.
    if (content && std::string(content).find("tEsT") != std::string::npos) return true;
  }
  return false;
}

// Reads a settings file the way a mount does, in the mount's order.
Summary ReadAll(const std::string& path) {
  // Getters run in a fixed order and the first to throw ends the read, so a file with several
  // faults reports only the first one met. The empty Endpoint case fails on Region because Region
  // is read before Account.
  Summary s;
  try {
    // The path is widened one byte per UTF-16 unit.
    Configuration configuration(std::u16string(path.begin(), path.end()), kSettingsRootElement);
    s["flavour"] = std::to_string(configuration.GetFlavour());
    const S3::S3UserSettings user = configuration.GetS3UserSettings();
    s["home"] = Narrow(user.HomePath);
    s["admin"] = std::to_string(user.Administrator);
    s["chunks"] = Narrow(user.ChunkStoragePath);
    const S3::S3Endpoint endpoint = configuration.GetS3Endpoint();
    s["server"] = endpoint.Server;
    s["port"] = std::to_string(endpoint.Port);
    s["account"] = endpoint.Account;
    // The secret is compared but never copied into the Summary, so a failed EXPECT_EQ cannot print
    // it.
    s["secret"] = endpoint.AccessKey == kSecret ? "ok" : "differs";
    s["region"] = endpoint.Region;
    const ClientSettings client = configuration.GetClientSettings();
    // Four client values joined into one entry; no case overrides it, so every successful read
    // must give the kMinimal string.
    s["fixed"] = std::to_string(client.LockRenewalInterval) + "," +
                 std::to_string(client.MetadataUpdateInterval) + "," +
                 std::to_string(client.LockJournalExpiry) + "," +
                 std::to_string(client.RequestRetries);
    s["chunk"] = std::to_string(client.FileChunkSize);
    s["reads"] = std::to_string(client.MaxParallelReads);
    s["writes"] = std::to_string(client.MaxParallelWrites);
    const auto ssl = configuration.GetSslSettings();
    // "none" when the file has no SslSettings; otherwise both flags and the bundle path, which is
    // empty when not given.
    s["ssl"] = !ssl ? "none"
                    : "host=" + std::to_string(ssl->verifyHost) + " peer=" +
                          std::to_string(ssl->verifyPeer) + " ca='" +
                          Narrow(ssl->certificateAuthorityBundlePath) + "'";
    const std::unique_ptr<rio_dir> lock = configuration.GetLockStorageDirectory();
    // "none" when no lock directory is configured, as in the empty LockStorageDirectory case.
    s["lock"] = lock ? Narrow(lock->GetFullPath()) : "none";
  } catch (const Common::Error& error) {
    // Thrown errors must not carry the secret either, at any level of their chain.
    EXPECT_FALSE(MentionsSecret(error)) << path;
    return {{"error", Describe(error)}};
  }
  return s;
}

// The summary that File(kEndpoint + kUser) must give; each case lists only the keys it changes.
// Values not in the file show as empty strings, 0, or the reader's own defaults, such as 4
// parallel reads and 1 write.
const Summary kMinimal = {
    {"flavour", "1"},    {"home", ""},         {"admin", "0"},
    {"chunks", "/chunks"}, {"server", ""},     {"port", "0"},
    {"account", "AKIDEXAMPLE"}, {"secret", "ok"}, {"region", "us-east-1"},
    {"fixed", "180000,600000,600000,3"},        {"chunk", "0"},
    {"reads", "4"},      {"writes", "1"},      {"ssl", "none"},
    {"lock", "none"},
};

const std::string kAccount = "<Account>AKIDEXAMPLE</Account>";
// The only place the secret enters a settings file.
const std::string kAccessKey = std::string("<AccessKey>") + kSecret + "</AccessKey>";
const std::string kRegion = "<Region>us-east-1</Region>";
const std::string kEndpoint = "<Endpoint>" + kAccount + kAccessKey + kRegion + "</Endpoint>";
// ChunkStoragePath alone; without it the read fails.
const std::string kUser = "<UserSettings><ChunkStoragePath>/chunks</ChunkStoragePath></UserSettings>";

// Wraps body in an XML declaration and a root element, S3Settings unless another root is given.
std::string File(const std::string& body, const std::string& root = "S3Settings") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n" + body + "\n</" + root + ">\n";
}
// Replaces the Endpoint's children and keeps kUser; more is appended after UserSettings.
std::string WithEndpoint(const std::string& inner, const std::string& more = "") {
  return File("<Endpoint>" + inner + "</Endpoint>" + kUser + more);
}
std::string WithClient(const std::string& inner) {
  return File(kEndpoint + kUser + "<ClientSettings>" + inner + "</ClientSettings>");
}
std::string WithSsl(const std::string& inner) {
  return File(kEndpoint + kUser + "<SslSettings>" + inner + "</SslSettings>");
}
// Leaves out kUser, so inner must bring its own ChunkStoragePath, as the Administrator cases do.
std::string WithUser(const std::string& inner) {
  return File(kEndpoint + "<UserSettings>" + inner + "</UserSettings>");
}

// One settings file and what reading it must give.
struct Case {
  const char* name;
  std::string xml;   // "$DIR" stands for the case's folder
  Summary expected;  // over kMinimal, or {"error", ...} alone
  // Whether xmllint must accept the file.
  bool wellFormed = true;
  // Trace lines naming the configuration source that this read must write; nonzero only where an
  // unrecognised SslSettings flag is kept on.
  size_t traceLines = 0;
};

// Cases run in this order and their position names the folder caseN; the check after the loop
// relies on the last four staying last.
std::vector<Case> Cases() {
  // full is the minimal valid body. In SslSettings an unrecognised word leaves verification on and
  // writes a trace line, while Administrator reads it as 0 without one. Narrow fields reject
  // non-ASCII and control characters even when written as character references.
  const std::string full = kEndpoint + kUser;
  // Ports accept hexadecimal with 0x or a trailing h and stop at the first non-digit, so 80ab
  // reads as 80. Anything above 65535 fails, including values that would wrap to 1 or 81 past 2^32
  // or 2^64. FileChunkSize above 2^31 is clamped to 2^31. Element names compare with case, so a
  // misspelt optional element is ignored and a misspelt required one counts as missing.
  return {
      {"minimal", File(full), {}},
      {"every element", File("<Flavour>amz-v4-h</Flavour>"
                             "<Endpoint><Server>https://s3.example.com:9000</Server><Port>9000</Port>" +
                             kAccount + kAccessKey + kRegion + "</Endpoint>"
                             "<UserSettings><HomePath>/home/\u00fcser</HomePath><Administrator>1</Administrator>"
                             "<ChunkStoragePath>/chunks</ChunkStoragePath></UserSettings>"
                             "<ClientSettings><FileChunkSize>4194304</FileChunkSize>"
                             "<MaxParallelReads>0</MaxParallelReads><MaxParallelWrites>8</MaxParallelWrites>"
                             "</ClientSettings>"
                             "<SslSettings><VerifyHost>0</VerifyHost><VerifyPeer>1</VerifyPeer>"
                             "<PathToFileWithCertificateAuthorityBundle>/etc/ssl/ca.pem"
                             "</PathToFileWithCertificateAuthorityBundle></SslSettings>"
                             "<Unknown>ignored</Unknown>"),
       {{"flavour", "0"}, {"server", "https://s3.example.com:9000"}, {"port", "9000"},
        {"home", "/home/\u00fcser"}, {"admin", "1"}, {"chunk", "4194304"}, {"reads", "0"},
        {"writes", "8"}, {"ssl", "host=0 peer=1 ca='/etc/ssl/ca.pem'"}}},

      // Root element and well-formedness.
      {"root of another name", File(full, "S3settings"), {{"error", "0x3b0001 at Configuration"}}},
      {"root is a child's name", File(full, "Endpoint"), {{"error", "0x3b0001 at Configuration"}}},
      {"not well-formed", "<S3Settings>\n  <Endpoint>\n</S3Settings>\n",
       {{"error", "0x3b0001 at Configuration line=3 column=1"}}, false},
      {"empty file", "", {{"error", "0x3b0001 at Configuration line=1 column=1"}}, false},

      // Missing elements, in the order a mount reads them.
      {"no UserSettings", File(kEndpoint), {{"error", "0x3b0001 at GetS3UserSettings"}}},
      {"no ChunkStoragePath", WithUser("<HomePath>/h</HomePath>"),
       {{"error", "0x3b0001 at GetTagValue content=ChunkStoragePath"}}},
      {"no Endpoint", File(kUser), {{"error", "0x3b0001 at GetS3Endpoint"}}},
      {"empty Endpoint: Region before Account", WithEndpoint(""),
       {{"error", "0x3b0001 at GetTagValue content=Region"}}},
      {"no Region for amz", WithEndpoint(kAccount + kAccessKey),
       {{"error", "0x3b0001 at GetTagValue content=Region"}}},
      {"no Region for amz-v4-h", File("<Flavour>amz-v4-h</Flavour><Endpoint>" + kAccount + kAccessKey +
                                      "</Endpoint>" + kUser),
       {{"error", "0x3b0001 at GetTagValue content=Region"}}},
      {"no Region for amz-v2", File("<Flavour>amz-v2</Flavour><Endpoint>" + kAccount + kAccessKey +
                                    "</Endpoint>" + kUser),
       {{"flavour", "2"}, {"region", ""}}},
      {"no Account", WithEndpoint(kAccessKey + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=Account"}}},
      {"no AccessKey", WithEndpoint(kAccount + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=AccessKey"}}},
      {"empty Account", WithEndpoint("<Account/>" + kAccessKey + kRegion), {{"account", ""}}},
      {"unknown flavour", File("<Flavour>s3</Flavour>" + full),
       {{"error", "0x40021 at GetFlavourByName"}}},
      {"flavour with a blank", File("<Flavour> amz</Flavour>" + full), {}},  // the reader trims it
      {"swisscom", File("<Flavour>swisscom</Flavour>" + full), {{"flavour", "2"}}},

      // Names compare with case.
      {"Flavour in upper case", File("<Flavour>AMZ</Flavour>" + full),
       {{"error", "0x40021 at GetFlavourByName"}}},
      {"flavour element in lower case", File("<flavour>riak</flavour>" + full), {}},
      {"endpoint in lower case", File("<endpoint>" + kAccount + kAccessKey + kRegion + "</endpoint>" + kUser),
       {{"error", "0x3b0001 at GetS3Endpoint"}}},
      {"Accesskey", WithEndpoint(kAccount + "<Accesskey>x</Accesskey>" + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=AccessKey"}}},
      {"port in lower case", WithEndpoint(kAccount + kAccessKey + kRegion + "<port>443</port>"), {}},
      {"sslsettings in lower case", File(full + "<sslSettings/>"), {}},

      // Numbers.
      {"Port 443", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>443</Port>"), {{"port", "443"}}},
      {"Port among line breaks", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>\n\t 443 \n</Port>"),
       {{"port", "443"}}},
      {"Port 0x1BB", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>0x1BB</Port>"), {{"port", "443"}}},
      {"Port 1BBh", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>1BBh</Port>"), {{"port", "443"}}},
      {"Port abc", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>abc</Port>"), {{"port", "0"}}},
      {"Port 80ab", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>80ab</Port>"), {{"port", "80"}}},
      {"Port empty", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port></Port>"), {{"port", "0"}}},
      {"Port 65535", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>65535</Port>"), {{"port", "65535"}}},
      {"Port 65536", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>65536</Port>"),
       {{"error", "0x3b0001 at GetGeneralEndpoint content=Port"}}},
      {"Port 2^32 + 1", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>4294967297</Port>"),
       {{"error", "0x3b0001 at GetGeneralEndpoint content=Port"}}},
      {"Port 2^32 + 81", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>4294967377</Port>"),
       {{"error", "0x3b0001 at GetGeneralEndpoint content=Port"}}},
      {"Port past 2^64", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>18446744073709551697</Port>"),
       {{"error", "0x3b0001 at GetGeneralEndpoint content=Port"}}},
      {"first Port counts", WithEndpoint(kAccount + kAccessKey + kRegion + "<Port>1</Port><Port>2</Port>"),
       {{"port", "1"}}},
      {"chunk size 2^31", WithClient("<FileChunkSize>2147483648</FileChunkSize>"),
       {{"chunk", "2147483648"}}},
      {"chunk size above 2^31", WithClient("<FileChunkSize>2147483649</FileChunkSize>"),
       {{"chunk", "2147483648"}}},
      {"chunk size 2^32 - 1", WithClient("<FileChunkSize>0xFFFFFFFF</FileChunkSize>"),
       {{"chunk", "2147483648"}}},
      {"empty ClientSettings", WithClient(""), {}},
      {"parallel counts", WithClient("<MaxParallelReads> 16 </MaxParallelReads><MaxParallelWrites>0</MaxParallelWrites>"),
       {{"reads", "16"}, {"writes", "0"}}},

      // Booleans.
      {"Administrator true", WithUser("<Administrator>true</Administrator><ChunkStoragePath>/chunks</ChunkStoragePath>"),
       {{"admin", "1"}}},
      {"Administrator TRUE", WithUser("<Administrator>TRUE</Administrator><ChunkStoragePath>/chunks</ChunkStoragePath>"),
       {{"admin", "1"}}},
      {"Administrator False", WithUser("<Administrator>False</Administrator><ChunkStoragePath>/chunks</ChunkStoragePath>"),
       {{"admin", "0"}}},
      {"Administrator 2", WithUser("<Administrator>2</Administrator><ChunkStoragePath>/chunks</ChunkStoragePath>"),
       {{"admin", "1"}}},
      {"Administrator empty", WithUser("<Administrator/><ChunkStoragePath>/chunks</ChunkStoragePath>"),
       {{"admin", "0"}}},
      {"Administrator yes", WithUser("<Administrator>yes</Administrator><ChunkStoragePath>/chunks</ChunkStoragePath>"),
       {{"admin", "0"}}},
      {"empty SslSettings", WithSsl(""), {{"ssl", "host=1 peer=1 ca=''"}}},
      {"VerifyPeer 0", WithSsl("<VerifyPeer>0</VerifyPeer>"), {{"ssl", "host=1 peer=0 ca=''"}}},
      {"VerifyPeer false", WithSsl("<VerifyPeer>false</VerifyPeer>"), {{"ssl", "host=1 peer=0 ca=''"}}},
      {"VerifyPeer FALSE", WithSsl("<VerifyPeer>FALSE</VerifyPeer>"), {{"ssl", "host=1 peer=0 ca=''"}}},
      {"VerifyPeer true", WithSsl("<VerifyPeer>true</VerifyPeer>"), {{"ssl", "host=1 peer=1 ca=''"}}},
      {"VerifyHost 2", WithSsl("<VerifyHost>2</VerifyHost>"), {{"ssl", "host=1 peer=1 ca=''"}}},
      {"VerifyHost 0x0", WithSsl("<VerifyHost>0x0</VerifyHost>"), {{"ssl", "host=0 peer=1 ca=''"}}},
      {"VerifyPeer empty stays on", WithSsl("<VerifyPeer/>"), {{"ssl", "host=1 peer=1 ca=''"}}, true, 1},
      {"VerifyPeer yes stays on", WithSsl("<VerifyPeer>yes</VerifyPeer>"), {{"ssl", "host=1 peer=1 ca=''"}},
       true, 1},
      {"VerifyHost 0ff stays on", WithSsl("<VerifyHost>0ff</VerifyHost><VerifyPeer>no</VerifyPeer>"),
       {{"ssl", "host=1 peer=1 ca=''"}}, true, 2},

      // Narrow fields take ASCII only.
      {"Server with a non-ASCII letter",
       WithEndpoint("<Server>s3.\u0161xample.com</Server>" + kAccount + kAccessKey + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=Server"}}},
      {"Account with a non-ASCII letter", WithEndpoint("<Account>\u00c4KID</Account>" + kAccessKey + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=Account"}}},
      {"AccessKey with a non-ASCII letter",
       WithEndpoint(kAccount + "<AccessKey>" + kSecret + "\u00e9</AccessKey>" + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=AccessKey"}}},
      {"Region with a character reference", WithEndpoint(kAccount + kAccessKey + "<Region>&#x161;</Region>"),
       {{"error", "0x3b0001 at GetTagValue content=Region"}}},
      {"Flavour that narrows to a known name", File("<Flavour>\u0161mz</Flavour>" + full),
       {{"error", "0x40021 at GetFlavourByName"}}},
      {"Account with CR LF and a header", WithEndpoint("<Account>AKID&#13;&#10;X-Injected: yes</Account>" + kAccessKey + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=Account"}}},
      {"Region with CR LF and a header", WithEndpoint(kAccount + kAccessKey + "<Region>r&#13;&#10;X-Injected: yes</Region>"),
       {{"error", "0x3b0001 at GetTagValue content=Region"}}},
      {"Server with a line feed", WithEndpoint("<Server>h&#10;</Server>" + kAccount + kAccessKey + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=Server"}}},
      {"AccessKey with a tab", WithEndpoint(kAccount + "<AccessKey>k&#9;k</AccessKey>" + kRegion),
       {{"error", "0x3b0001 at GetTagValue content=AccessKey"}}},
      {"entities in ASCII fields", WithEndpoint(kAccount + kAccessKey + "<Region>a&amp;b&#x41;</Region>"),
       {{"region", "a&bA"}}},

      // The lock directory.
      {"lock directory made with its parents", File(full + "<LockStorageDirectory>$DIR/locks/a/b</LockStorageDirectory>"),
       {{"lock", "$DIR/locks/a/b/"}}},
      {"lock directory that exists", File(full + "<LockStorageDirectory>$DIR</LockStorageDirectory>"),
       {{"lock", "$DIR/"}}},
      {"empty lock directory", File(full + "<LockStorageDirectory></LockStorageDirectory>"), {}},
      {"lock directory under a file", File(full + "<LockStorageDirectory>$DIR/settings.xml/locks</LockStorageDirectory>"),
       {{"error", "0x2850002 at EnsureDirectoryExists"}}},
  };
}

// Replaces every occurrence, resuming after the inserted text so a replacement that itself
// contains from is not replaced again. Used to put a case's absolute folder in place of "$DIR".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Each test gets a fresh folder and the capturing trace sink; settings files are read through the
// relative path, and $DIR takes the absolute one.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under the working directory, so that the settings paths can be relative.
    char pattern[] = "configuration_test.XXXXXX";
    // mkdtemp overwrites the XXXXXX in pattern, which then holds the new folder's name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    relative_ = pattern;
    absolute_ = std::filesystem::absolute(relative_).string();
    // Restored in TearDown before the folder is removed.
    previous_ = Common::SetTraceSink(&sink_);
  }
  void TearDown() override {
    Common::SetTraceSink(previous_);
    // Removes every case folder, including lock directories the reads created.
    std::filesystem::remove_all(absolute_);
  }

  TestTrace::CapturingSink sink_;
  Common::TraceSink* previous_ = nullptr;
  std::string relative_;
  std::string absolute_;
};

// All cases run in one test, each in a caseN folder of its own, so the settings files and lock
// directories of different cases never meet.
TEST_F(ConfigurationTest, SettingsFiles) {
  int index = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    ASSERT_TRUE(std::filesystem::create_directory(relative_ + "/" + folder));
    const std::string relative = relative_ + "/" + folder + "/settings.xml";
    const std::string absolute = absolute_ + "/" + folder;
    // Binary mode writes the bytes unchanged; "$DIR" becomes this case's absolute folder, so the
    // lock cases point inside it.
    std::ofstream(relative, std::ios::binary) << Replace(c.xml, "$DIR", absolute);

    // xmllint judges each file apart from Configuration, so a case cannot pass as malformed just
    // because the reader rejects it for some other reason.
    const int lint = std::system(("xmllint --noout " + relative + " 2>/dev/null").c_str());
    // Stops if xmllint did not exit normally, since its status would then mean nothing.
    ASSERT_TRUE(WIFEXITED(lint));
    EXPECT_EQ(WEXITSTATUS(lint) == 0, c.wellFormed) << "xmllint disagrees";

    Summary expected = kMinimal;
    // An error case replaces the whole expectation, because ReadAll returns the error entry alone.
    if (c.expected.count("error")) expected = c.expected;
    // Otherwise the listed keys override kMinimal, with "$DIR" expanded as in the file.
    for (const auto& [key, value] : c.expected) expected[key] = Replace(value, "$DIR", absolute);
    EXPECT_EQ(ReadAll(relative), expected);

    std::vector<std::string> traced;
    for (const std::string& line : sink_.Take()) {
      // The start of the secret must not appear in any trace line, whatever wrote it.
      EXPECT_EQ(line.find("tEsT"), std::string::npos);
      // Only lines naming the configuration source are counted, so traces from other code do not
      // disturb traceLines.
      if (line.find("azure_s3_config/configuration") != std::string::npos) traced.push_back(line);
    }
    // The count must match exactly, so a missing warning and an extra one both fail.
    EXPECT_EQ(traced.size(), c.traceLines);
  }
  struct stat made;
  // index ends at the number of cases, so index - 4 is the fourth case from the end, the lock
  // directory made with its parents. The nested folders must exist on disk, not only in the
  // summary.
  EXPECT_EQ(stat((absolute_ + "/case" + std::to_string(index - 4) + "/locks/a/b").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
}

// A missing file and a directory given as the file must fail with different codes; the directory
// fails at the Configuration constructor, like the malformed cases.
TEST_F(ConfigurationTest, FileThatCannotBeOpened) {
  const Summary missing = ReadAll(absolute_ + "/none.xml");
  ASSERT_TRUE(missing.count("error"));
  EXPECT_TRUE(missing.at("error").starts_with("0x40011 ")) << missing.at("error");

  const Summary folder = ReadAll(absolute_);
  ASSERT_TRUE(folder.count("error"));
  EXPECT_TRUE(folder.at("error").starts_with("0x3b0001 at Configuration")) << folder.at("error");
}

}  // namespace
}  // namespace Network::Storage::Backend
