/*
 * Tests the --status report end to end: each state's text, JSON and exit status, ASCII-only JSON
 * for odd bytes, and that jq and python3 read hostile server names back unchanged. Record builds
 * the parsed policy, and StatusOfFile or StatusOfError makes the report from it. WithState adds
 * the tool's record, and Json renders the report while checking that StatusJson succeeded.
 */
#include "vpn/tools/EnableFIPS/StatusReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace {

const char kPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";

// Server names that no shell or JSON reader may take apart: quotes,
// backslashes, control characters, line separators, non-ASCII text.
const std::vector<std::string> kHostileServers = {
    "plain.example.com",
    "say \"hi\"",
    "back\\slash",
    "it's",
    "line\nfeed\ttab",
    "\x01\x1F\x7F",
    "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x92",
    "ls\xE2\x80\xA8ps\xE2\x80\xA9",
    "</ServerName>]]>",
};

// Stands for a parsed file that sets fm and rtp, plus upal only when servers is not empty; an
// empty list therefore yields no upal line and no upal policy entry.
LocalQLPolicyInfo Record(bool fips, const std::vector<std::string>& servers) {
  LocalQLPolicyInfo info;
  info.setFipsMode(fips);
  info.markPolicySet("FipsMode");
  info.setRestrictTunnelProtocols(1);
  info.markPolicySet("RestrictTunnelProtocols");
  for (const std::string& server : servers) info.addAuthorizedServer(server);
  if (!servers.empty()) info.markPolicySet("AuthorizedServerList");
  return info;
}

// Fails the test when StatusJson reports a library failure, then returns whatever it wrote.
std::string Json(const StatusReport& report) {
  std::string json;
  EXPECT_TRUE(StatusJson(report, json));
  return json;
}

// Digests of 64 repeated hex digits. kDigest matches the record WithState writes and kOtherDigest
// does not, which gives the as-written and modified origins.
const std::string kDigest(64, 'd');
const std::string kOtherDigest(64, 'e');

// report with the tool's state set: the file's digest and, when recorded, a
// record of writing kDigest at 2027-01-15T08:00:00Z.
StatusReport WithState(StatusReport report, const std::string& digest, bool recorded,
                       bool restored = false, bool previousKept = false, bool restartOwed = false) {
  // The record always names kDigest, so the digest argument alone decides between as written and
  // modified.
  PolicyRecord record;
  record.sha256 = kDigest;
  // Seconds since the epoch; UtcTime renders this as the time shown in kRecordJson.
  record.time = 1800000000;
  record.restored = restored;
  // A restored record carries no arguments, which the second case's JSON shows as an empty array.
  if (!restored) record.arguments = {"rtp=tls", "upal=a,b c"};
  SetToolState(report, digest, recorded, record);
  // These are set after SetToolState, so they appear even in an error report's JSON.
  report.previousKept = previousKept;
  report.restartOwed = restartOwed;
  return report;
}

// The JSON of the record WithState makes when the record is not restored.
const char kRecordJson[] =
    "{\"sha256\":\"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd\","
    "\"time\":\"2027-01-15T08:00:00Z\",\"restored\":false,\"arguments\":[\"rtp=tls\","
    "\"upal=a,b c\"]}";

// The cases cover a file written and unchanged, a file changed since a restored write, a file not
// written by the tool, no file, a written file since removed, and a read error.
TEST(StatusReportTest, TextJsonAndExitStatusOfEachState) {
  const struct {
    StatusReport report;
    std::string text;
    std::string json;
    int status;
  } cases[] = {
      {WithState(StatusOfFile(kPath, true, Record(true, {"a", "b c"})), kDigest, true, false, true),
       "FIPS mode: enabled\nPolicy file: written by EnableFIPS at 2027-01-15T08:00:00Z, unchanged "
       "since\nfm=true\nrtp=TLS\nupal='a,b c'\n",
       std::string("{\"schema_version\":1,\"path\":\"") + kPath +
           "\",\"fips_mode\":\"enabled\",\"policies\":["
           "{\"abbreviation\":\"fm\",\"element\":\"FipsMode\",\"value\":\"true\"},"
           "{\"abbreviation\":\"rtp\",\"element\":\"RestrictTunnelProtocols\",\"value\":\"TLS\"},"
           "{\"abbreviation\":\"upal\",\"element\":\"AuthorizedServerList\",\"value\":\"a,b c\"}"
           "],\"servers\":[\"a\",\"b c\"],\"error\":null,\"sha256\":\"" +
           kDigest + "\",\"origin\":\"as written\",\"record\":" + kRecordJson +
           ",\"previous_kept\":true,\"restart_owed\":false,\"state_directory\":\"/var/lib/"
           "enablefips\"}\n",
       0},
      {WithState(StatusOfFile(kPath, true, Record(false, {})), kOtherDigest, true, true, false,
                 true),
       "FIPS mode: disabled\nPolicy file: changed since EnableFIPS wrote it at "
       "2027-01-15T08:00:00Z\nfm=false\nrtp=TLS\n",
       std::string("{\"schema_version\":1,\"path\":\"") + kPath +
           "\",\"fips_mode\":\"disabled\",\"policies\":["
           "{\"abbreviation\":\"fm\",\"element\":\"FipsMode\",\"value\":\"false\"},"
           "{\"abbreviation\":\"rtp\",\"element\":\"RestrictTunnelProtocols\",\"value\":\"TLS\"}"
           "],\"servers\":[],\"error\":null,\"sha256\":\"" +
           kOtherDigest + "\",\"origin\":\"modified\",\"record\":{\"sha256\":\"" + kDigest +
           "\",\"time\":\"2027-01-15T08:00:00Z\",\"restored\":true,\"arguments\":[]},"
           "\"previous_kept\":false,\"restart_owed\":true,\"state_directory\":\"/var/lib/"
           "enablefips\"}\n",
       1},
      {WithState(StatusOfFile(kPath, true, Record(true, {})), kDigest, false),
       "FIPS mode: enabled\nPolicy file: not written by EnableFIPS\nfm=true\nrtp=TLS\n",
       std::string("{\"schema_version\":1,\"path\":\"") + kPath +
           "\",\"fips_mode\":\"enabled\",\"policies\":["
           "{\"abbreviation\":\"fm\",\"element\":\"FipsMode\",\"value\":\"true\"},"
           "{\"abbreviation\":\"rtp\",\"element\":\"RestrictTunnelProtocols\",\"value\":\"TLS\"}"
           "],\"servers\":[],\"error\":null,\"sha256\":\"" +
           kDigest +
           "\",\"origin\":\"not written\",\"record\":null,\"previous_kept\":false,"
           "\"restart_owed\":false,\"state_directory\":\"/var/lib/enablefips\"}\n",
       0},
      {WithState(StatusOfFile(kPath, false, LocalQLPolicyInfo()), "", false),
       "FIPS mode: not configured (no local policy file)\n",
       std::string("{\"schema_version\":1,\"path\":\"") + kPath +
           "\",\"fips_mode\":\"not configured\",\"policies\":[],\"servers\":[],\"error\":null,"
           "\"sha256\":null,\"origin\":\"not written\",\"record\":null,\"previous_kept\":false,"
           "\"restart_owed\":false,\"state_directory\":\"/var/lib/enablefips\"}\n",
       1},
      // The file the tool wrote was removed since.
      {WithState(StatusOfFile(kPath, false, LocalQLPolicyInfo()), "", true),
       "FIPS mode: not configured (no local policy file)\nPolicy file: changed since EnableFIPS "
       "wrote it at 2027-01-15T08:00:00Z\n",
       std::string("{\"schema_version\":1,\"path\":\"") + kPath +
           "\",\"fips_mode\":\"not configured\",\"policies\":[],\"servers\":[],\"error\":null,"
           "\"sha256\":null,\"origin\":\"modified\",\"record\":" +
           kRecordJson +
           ",\"previous_kept\":false,\"restart_owed\":false,\"state_directory\":\"/var/lib/"
           "enablefips\"}\n",
       1},
      {WithState(StatusOfError(kPath, "Permission denied"), kDigest, true, false, true), "",
       std::string("{\"schema_version\":1,\"path\":\"") + kPath +
           "\",\"fips_mode\":null,\"policies\":[],\"servers\":[],\"error\":\"Permission "
           "denied\",\"sha256\":null,\"origin\":null,\"record\":null,\"previous_kept\":true,"
           "\"restart_owed\":false,\"state_directory\":\"/var/lib/enablefips\"}\n",
       -1},
  };
  // Each report is checked in all three forms: text, JSON and exit status.
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, StatusText(c.report));
    EXPECT_EQ(c.json, Json(c.report));
    EXPECT_EQ(c.status, StatusExitCode(c.report));
  }
}

TEST(StatusReportTest, JsonIsAsciiWithEscapesAndReplacesBytesThatAreNotUtf8) {
  const std::string json = Json(StatusOfFile(
      kPath, true, Record(true, {"q\"b\\c\n\x01", "\xC3\xA9\xE2\x80\xA8", "bad\xFF\xC3"})));
  ASSERT_EQ('\n', json.back());
  for (const char c : json.substr(0, json.size() - 1))
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(c) << " in " << json;
  EXPECT_NE(std::string::npos,
            json.find("\"servers\":[\"q\\\"b\\\\c\\n\\u0001\",\"\\u00e9\\u2028\","
                      "\"bad\\ufffd\\ufffd\"]"))
      << json;
}

// jq and Python's json module read back every server name and policy value
// byte for byte.
TEST(StatusReportTest, JsonReadersGiveBackTheSameStrings) {
  for (const char* tool : {"jq", "python3"}) {
    // A missing tool ends the whole test early; it only counts as a failure when CI is set in the
    // environment.
    if (testsupport::RunCommand(std::string("command -v ") + tool + " >/dev/null") != "") {
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << tool << " is not installed";
      return;
    }
  }
  const StatusReport report = StatusOfFile(kPath, true, Record(true, kHostileServers));
  testsupport::TempDir dir;
  const std::string file = dir.Write("status.json", Json(report));
  // python3's json.tool must accept the whole file.
  EXPECT_EQ("", testsupport::RunCommand("python3 -m json.tool '" + file + "' >/dev/null"));
  // jq -j writes the raw string with no trailing newline, so its output compares byte for byte
  // with the original server name.
  for (size_t i = 0; i < kHostileServers.size(); ++i) {
    EXPECT_EQ(kHostileServers[i], testsupport::RunCommand("jq -j '.servers[" + std::to_string(i) +
                                                          "]' '" + file + "'"));
  }
  // upal's value is the server list joined with commas, built here the same way.
  std::string joined;
  for (const std::string& server : kHostileServers) joined += (joined.empty() ? "" : ",") + server;
  EXPECT_EQ(joined,
            testsupport::RunCommand(
                "jq -j '.policies[] | select(.abbreviation == \"upal\") | .value' '" + file + "'"));
  EXPECT_EQ("enabled", testsupport::RunCommand("jq -j .fips_mode '" + file + "'"));
  // error is JSON null for a readable file, which jq prints as null.
  EXPECT_EQ("null", testsupport::RunCommand("jq -j .error '" + file + "'"));
}

}  // namespace
