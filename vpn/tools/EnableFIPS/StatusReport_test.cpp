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

std::string Json(const StatusReport& report) {
  std::string json;
  EXPECT_TRUE(StatusJson(report, json));
  return json;
}

TEST(StatusReportTest, TextJsonAndExitStatusOfEachState) {
  const struct {
    StatusReport report;
    std::string text;
    std::string json;
    int status;
  } cases[] = {
      {StatusOfFile(kPath, true, Record(true, {"a", "b c"})),
       "FIPS mode: enabled\nfm=true\nrtp=TLS\nupal='a,b c'\n",
       std::string("{\"path\":\"") + kPath +
           "\",\"fips_mode\":\"enabled\",\"policies\":["
           "{\"abbreviation\":\"fm\",\"element\":\"FipsMode\",\"value\":\"true\"},"
           "{\"abbreviation\":\"rtp\",\"element\":\"RestrictTunnelProtocols\",\"value\":\"TLS\"},"
           "{\"abbreviation\":\"upal\",\"element\":\"AuthorizedServerList\",\"value\":\"a,b c\"}"
           "],\"servers\":[\"a\",\"b c\"],\"error\":null}\n",
       0},
      {StatusOfFile(kPath, true, Record(false, {})), "FIPS mode: disabled\nfm=false\nrtp=TLS\n",
       std::string("{\"path\":\"") + kPath +
           "\",\"fips_mode\":\"disabled\",\"policies\":["
           "{\"abbreviation\":\"fm\",\"element\":\"FipsMode\",\"value\":\"false\"},"
           "{\"abbreviation\":\"rtp\",\"element\":\"RestrictTunnelProtocols\",\"value\":\"TLS\"}"
           "],\"servers\":[],\"error\":null}\n",
       1},
      {StatusOfFile(kPath, false, LocalQLPolicyInfo()),
       "FIPS mode: not configured (no local policy file)\n",
       std::string("{\"path\":\"") + kPath +
           "\",\"fips_mode\":\"not configured\",\"policies\":[],\"servers\":[],\"error\":null}\n",
       1},
      {StatusOfError(kPath, "Permission denied"), "",
       std::string("{\"path\":\"") + kPath +
           "\",\"fips_mode\":null,\"policies\":[],\"servers\":[],\"error\":\"Permission "
           "denied\"}\n",
       -1},
  };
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
    if (testsupport::RunCommand(std::string("command -v ") + tool + " >/dev/null") != "") {
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << tool << " is not installed";
      return;
    }
  }
  const StatusReport report = StatusOfFile(kPath, true, Record(true, kHostileServers));
  testsupport::TempDir dir;
  const std::string file = dir.Write("status.json", Json(report));
  EXPECT_EQ("", testsupport::RunCommand("python3 -m json.tool '" + file + "' >/dev/null"));
  for (size_t i = 0; i < kHostileServers.size(); ++i) {
    EXPECT_EQ(kHostileServers[i], testsupport::RunCommand("jq -j '.servers[" + std::to_string(i) +
                                                          "]' '" + file + "'"));
  }
  std::string joined;
  for (const std::string& server : kHostileServers) joined += (joined.empty() ? "" : ",") + server;
  EXPECT_EQ(joined,
            testsupport::RunCommand(
                "jq -j '.policies[] | select(.abbreviation == \"upal\") | .value' '" + file + "'"));
  EXPECT_EQ("enabled", testsupport::RunCommand("jq -j .fips_mode '" + file + "'"));
  EXPECT_EQ("null", testsupport::RunCommand("jq -j .error '" + file + "'"));
}

}  // namespace
