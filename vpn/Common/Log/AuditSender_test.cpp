#include "vpn/Common/Log/AuditSender.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Tokens stand as they are; text is quoted when the audit tools can read it
// so, and written in hexadecimal when it holds a space, a quote or a byte
// outside printable ASCII, so that no value can forge a field of its own.
TEST(CAuditSenderTest, MessageEncodesTextValues) {
  struct Case {
    std::vector<AuditField> fields;
    std::string message;
  } cases[] = {
      {{}, ""},
      {{{"op", "enable-fips-mode", false}, {"changed", "FipsMode,BypassDownloader", false}},
       "op=enable-fips-mode changed=FipsMode,BypassDownloader"},
      {{{"path", "/opt/a/b.xml", true}}, "path=\"/opt/a/b.xml\""},
      {{{"path", "/a b", true}}, "path=2F612062"},
      {{{"path", "x\" res=success", true}}, "path=7822207265733D73756363657373"},
      {{{"path", "\xC3\xA9", true}}, "path=C3A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(CAuditSender::Message(c.fields), c.message);
}

// The errors of a machine or process without audit are silent; the others
// are worth a warning.
TEST(CAuditSenderTest, ErrorsThatMeanNoAudit) {
  for (const int error : {EPROTONOSUPPORT, EINVAL, EAFNOSUPPORT, EPERM, ECONNREFUSED})
    EXPECT_TRUE(CAuditSender::MeansNoAudit(error)) << error;
  for (const int error : {0, ENOBUFS, EAGAIN, ENOMEM, EBADF, EMFILE})
    EXPECT_FALSE(CAuditSender::MeansNoAudit(error)) << error;
}

}  // namespace
