#include "vpn/tools/EnableFIPS/PolicyChangeRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "vpn/Common/Utility/Sha256.h"

namespace {

using ::testing::ElementsAre;
using testsupport::TempDir;

// Each record as "result|name=value ..." with text values marked by quotes.
class CapturingSender : public IAuditSender {
 public:
  void SendConfigChange(const std::vector<AuditField>& fields, bool success) override {
    std::string line = success ? "success|" : "failed|";
    for (const AuditField& f : fields)
      line += (line.back() == '|' ? "" : " ") + f.name + "=" + (f.text ? "'" : "") + f.value +
              (f.text ? "'" : "");
    records.push_back(line);
  }
  std::vector<std::string> records;
};

const char kEnabled[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvalinkLocalPolicy xmlns=\"urn:x\">\n"
    "<FipsMode>true</FipsMode>\n<UpdatePolicy>\n<AuthorizedServerList>\n"
    "<ServerName>a</ServerName>\n<ServerName>b</ServerName></AuthorizedServerList>"
    "</UpdatePolicy>\n</QuorvalinkLocalPolicy>\n";

// What the record says about a file: the FIPS mode and the policy values it
// compares, whatever the file holds; a comment or a nested group is no value.
TEST(PolicySnapshotTest, ReadsTheFileAsItIs) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* content;  // Null: no file.
    const char* fipsMode;
    std::vector<std::string> values;  // name=value
  } cases[] = {
      {nullptr, "none", {}},
      {kEnabled, "enabled", {"AuthorizedServerList=a,b", "FipsMode=true"}},
      {"<R><FipsMode> FALSE </FipsMode><BypassDownloader>true</BypassDownloader></R>",
       "disabled",
       {"BypassDownloader=true", "FipsMode=FALSE"}},
      {"<R><FipsMode>yes</FipsMode></R>", "invalid", {"FipsMode=yes"}},
      {"<R><!-- <FipsMode>true</FipsMode> --><BypassDownloader/></R>",
       "unset",
       {"BypassDownloader="}},
      {"<R><FipsMode>true</FipsMode", "unknown", {}},
      {"", "unknown", {}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.PathTo("policy.xml");
    std::remove(path.c_str());
    if (c.content != nullptr) dir.Write("policy.xml", c.content);
    const PolicySnapshot snapshot = PolicySnapshot::Of(path);
    EXPECT_EQ(snapshot.fipsMode, c.fipsMode) << (c.content ? c.content : "no file");
    EXPECT_EQ(snapshot.sha256, c.content ? CSha256::Hex(c.content) : "none");
    std::vector<std::string> values;
    for (const auto& v : snapshot.values) values.push_back(v.first + "=" + v.second);
    EXPECT_EQ(values, c.values) << (c.content ? c.content : "no file");
  }
  // Something at the path that cannot be read as a file.
  const PolicySnapshot directory = PolicySnapshot::Of(dir.path());
  EXPECT_EQ(directory.fipsMode, "unknown");
  EXPECT_EQ(directory.sha256, "unknown");
}

// Every way out of a writing run sends exactly one record, saying what the
// file was before and is now; a failed restart adds the second.
TEST(PolicyChangeRecordTest, OneRecordPerRun) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.PathTo("policy.xml");
  const std::string old =
      "<R><FipsMode>false</FipsMode><BypassDownloader>true</BypassDownloader></R>";
  const std::string oldSha = CSha256::Hex(old), newSha = CSha256::Hex(kEnabled);
  const std::string where = " path='" + path + "'";

  {  // Written over an older policy, then handed over to the init script, which failed.
    dir.Write("policy.xml", old);
    CapturingSender sender;
    {
      PolicyChangeRecord record(sender);
      record.Before(path);
      record.Requested(true);
      dir.Write("policy.xml", kEnabled);
      record.Succeeded("handed-over");
      record.RestartFailed(EACCES);
    }
    EXPECT_THAT(
        sender.records,
        ElementsAre("success|op=enable-fips-mode" + where +
                        " fips_before=disabled fips_after=enabled sha256_before=" + oldSha +
                        " sha256_after=" + newSha +
                        " changed='AuthorizedServerList,BypassDownloader,FipsMode'"
                        " restart=handed-over",
                    "failed|op=restart-agent" + where + " reason=exec-failed error=EACCES"));
  }
  {  // Declined: nothing changed; the status comes back.
    dir.Write("policy.xml", old);
    CapturingSender sender;
    {
      PolicyChangeRecord record(sender);
      record.Before(path);
      record.Requested(false);
      EXPECT_EQ(record.Failed("declined", 0), 0);
      EXPECT_EQ(record.Failed("write-failed"), -1);  // Only the first outcome is sent.
    }
    EXPECT_THAT(sender.records,
                ElementsAre("failed|op=disable-fips-mode" + where +
                            " fips_before=disabled fips_after=disabled sha256_before=" + oldSha +
                            " sha256_after=" + oldSha + " changed='none' reason=declined"));
  }
  {  // Refused before the file or the arguments were looked at.
    CapturingSender sender;
    { PolicyChangeRecord(sender).Failed("not-root"); }
    EXPECT_THAT(sender.records,
                ElementsAre("failed|op=change-fips-policy path=? fips_before=unknown "
                            "fips_after=unknown sha256_before=unknown sha256_after=unknown "
                            "changed='none' reason=not-root"));
  }
  {  // A run that ended without telling its outcome, the file gone meanwhile.
    CapturingSender sender;
    {
      PolicyChangeRecord record(sender);
      record.Before(path);
      std::remove(path.c_str());
    }
    EXPECT_THAT(sender.records,
                ElementsAre("failed|op=change-fips-policy" + where +
                            " fips_before=disabled fips_after=none sha256_before=" + oldSha +
                            " sha256_after=none changed='BypassDownloader,FipsMode' "
                            "reason=interrupted"));
  }
}

}  // namespace
