#include "vpn/tools/EnableFIPS/RunOutcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Utility/Sha256.h"

namespace {

const char kPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const std::string kDigest(64, 'd');
const std::string kOtherDigest(64, 'e');

// A sender that drops every record, as one does while the kernel's auditing
// is off, or keeps none when it is on: the outcome must not depend on it.
class Sender : public IAuditSender {
 public:
  explicit Sender(bool enabled) : m_enabled(enabled) {}
  bool Enabled() override { return m_enabled; }
  void SendConfigChange(const std::vector<AuditField>&, bool) override {}

 private:
  bool m_enabled;
};

// The object as OutcomeJson writes it, checked against the shipped schema.
std::string Json(const RunOutcome& outcome) {
  std::string json;
  EXPECT_TRUE(OutcomeJson(outcome, json));
  EXPECT_EQ(testsupport::JsonSchemaErrors(OUTCOME_SCHEMA_PATH, json), "") << json;
  return json;
}

// The outcome tells what the audit record tells: its result, its reason or
// restart word (the first outcome only), and the file's digest before the
// run, also where the kernel drops the records and only --format=json asked
// for the digest.
TEST(RunOutcomeTest, TakesTheAuditRecordsOutcome) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.PathTo("policy.xml");
  const char old[] = "<R><FipsMode>false</FipsMode></R>";
  const std::string oldDigest = CSha256::Hex(old);
  struct Case {
    const char* name;
    bool auditing;
    const char* file;  // Null: no file at the path.
    std::function<void(PolicyChangeRecord&, const std::string& path)> run;
    bool success;
    std::string reason, restart, sha256Before;
  };
  const Case cases[] = {
      {"declined", true, old,
       [](PolicyChangeRecord& r, const std::string& p) {
         r.Before(p, true);
         r.Failed("declined", 0);
       },
       false, "declined", "", oldDigest},
      {"handed over to a script that could not be executed", true, old,
       [](PolicyChangeRecord& r, const std::string& p) {
         r.Before(p, true);
         r.Succeeded("handed-over");
         r.RestartFailed(EACCES);
       },
       true, "", "handed-over", oldDigest},
      {"only the first outcome counts", true, old,
       [](PolicyChangeRecord& r, const std::string& p) {
         r.Before(p, true);
         r.Failed("no-answer");
         r.Succeeded("not-requested");
       },
       false, "no-answer", "", oldDigest},
      {"refused before the file was looked at", true, old,
       [](PolicyChangeRecord& r, const std::string&) { r.Failed("not-root"); }, false, "not-root",
       "", ""},
      {"no file before", true, nullptr,
       [](PolicyChangeRecord& r, const std::string& p) {
         r.Before(p, true);
         r.Succeeded("not-requested");
       },
       true, "", "not-requested", ""},
      {"auditing off, digest kept for the outcome", false, old,
       [](PolicyChangeRecord& r, const std::string& p) {
         r.Before(p, true);
         r.Succeeded("agent-not-installed");
       },
       true, "", "agent-not-installed", oldDigest},
      {"auditing off, digest not asked for", false, old,
       [](PolicyChangeRecord& r, const std::string& p) {
         r.Before(p);
         r.Failed("write-failed");
       },
       false, "write-failed", "", ""},
      {"no outcome yet: the record's own when it goes", true, old,
       [](PolicyChangeRecord& r, const std::string& p) { r.Before(p, true); }, false,
       PolicyChangeRecord::kInterrupted, "", oldDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    if (c.file != nullptr) dir.Write("policy.xml", c.file);
    Sender sender(c.auditing);
    PolicyChangeRecord record(sender);
    c.run(record, path);
    RunOutcome outcome;
    outcome.Take(record);
    EXPECT_EQ(outcome.success, c.success);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.restart, c.restart);
    EXPECT_EQ(outcome.sha256Before, c.sha256Before);
  }
  // A file that cannot be read has no digest either.
  Sender sender(true);
  PolicyChangeRecord record(sender);
  record.Before(dir.path(), true);
  RunOutcome outcome;
  outcome.Take(record);
  EXPECT_EQ(outcome.sha256Before, "");
}

// Each key is always there, in the documented order; what the object must
// not claim (a digest or FIPS mode of nothing written, a script not handed
// over to, a reason for a success) is null whatever the run set.
TEST(RunOutcomeTest, JsonOfEachEnding) {
  RunOutcome handedOver;
  handedOver.operation = "write";
  handedOver.path = kPath;
  handedOver.success = true;
  handedOver.written = true;
  handedOver.sha256Before = kOtherDigest;
  handedOver.sha256 = kDigest;
  handedOver.fipsMode = "enabled";
  handedOver.restart = "handed-over";
  handedOver.initScript = "/etc/init.d/halvorend";

  RunOutcome declined;
  declined.operation = "restore";
  declined.path = kPath;
  declined.reason = "declined";
  declined.sha256Before = kOtherDigest;
  declined.sha256 = kDigest;      // Not written: hidden.
  declined.fipsMode = "enabled";  // Not written: hidden.

  RunOutcome notInstalled;
  notInstalled.operation = "restart-agent";
  notInstalled.path = kPath;
  notInstalled.success = true;
  notInstalled.reason = "stale";  // A success has no reason.
  notInstalled.restart = "agent-not-installed";
  notInstalled.initScript = "/etc/init.d/halvorend";  // Not handed over: hidden.

  const std::string head = std::string("{\"schema_version\":1,\"operation\":");
  const std::string path = std::string(",\"path\":\"") + kPath + "\"";
  const struct {
    const RunOutcome& outcome;
    std::string json;
  } cases[] = {
      {handedOver, head + "\"write\"" + path +
                       ",\"result\":\"success\",\"reason\":null,\"written\":true,"
                       "\"sha256_before\":\"" +
                       kOtherDigest + "\",\"sha256\":\"" + kDigest +
                       "\",\"fips_mode\":\"enabled\",\"restart\":\"handed-over\","
                       "\"init_script\":\"/etc/init.d/halvorend\"}\n"},
      {declined, head + "\"restore\"" + path +
                     ",\"result\":\"failed\",\"reason\":\"declined\",\"written\":false,"
                     "\"sha256_before\":\"" +
                     kOtherDigest +
                     "\",\"sha256\":null,\"fips_mode\":null,\"restart\":null,"
                     "\"init_script\":null}\n"},
      {notInstalled, head + "\"restart-agent\"" + path +
                         ",\"result\":\"success\",\"reason\":null,\"written\":false,"
                         "\"sha256_before\":null,\"sha256\":null,\"fips_mode\":null,"
                         "\"restart\":\"agent-not-installed\",\"init_script\":null}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.outcome), c.json);
}

// A path holding anything (quotes, control characters, line separators,
// bytes that are not UTF-8) stays inside its string, in ASCII: one line
// that JSON readers take back.
TEST(RunOutcomeTest, JsonIsOneAsciiLineWhateverThePathHolds) {
  RunOutcome outcome;
  outcome.operation = "write";
  outcome.path = "/opt/\"q\"\\\n\x01\xC3\xA9\xE2\x80\xA8\xFF/p.xml";
  outcome.reason = "write-failed";
  const std::string json = Json(outcome);
  ASSERT_EQ(json.back(), '\n');
  for (const char c : json.substr(0, json.size() - 1))
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(c) << " in " << json;
  EXPECT_NE(json.find("\"path\":\"/opt/\\\"q\\\"\\\\\\n\\u0001\\u00e9\\u2028\\ufffd/p.xml\""),
            std::string::npos)
      << json;
  testsupport::TempDir dir;
  const std::string file = dir.Write("outcome.json", json);
  EXPECT_EQ(testsupport::RunCommand("jq -j .path '" + file + "'"),
            "/opt/\"q\"\\\n\x01\xC3\xA9\xE2\x80\xA8\xEF\xBF\xBD/p.xml");
}

}  // namespace
