// The built Debian package, installed into a throwaway root with dpkg-deb -x
// (never into the machine's package database): its files are where the
// system looks for them, and the installed program runs in the sandbox:
// --version, --help, and an ordinary run that writes the policy file.
//
//   package_tests PATH/enablefips_VERSION_ARCH.deb [gtest flags]
//
// `make package` runs it on the package it built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "EnableFIPSVersion.h"
#include "tests/sandbox/PrivateMounts.h"
#include "tests/sandbox/ToolSandbox.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace {

using testsupport::RunCommand;

std::string g_package;  // The .deb under test, from the command line.

const char kPolicyFile[] = "qelvo/quorvalink/QuorvalinkLocalPolicy.xml";

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_EQ(RunCommand("dpkg-deb -x '" + g_package + "' '" + root_.path() + "'"), "");
  }

  std::string Installed(const std::string& path) const { return root_.PathTo(path); }

  // Runs the installed program as root in a fresh sandbox.
  sandbox::RunResult RunInstalled(const std::vector<std::string>& args) {
    if (!sandbox::ToolSandbox::NamespacesUnavailable().empty()) {
      sandbox::RunResult none;
      none.error = sandbox::ToolSandbox::NamespacesUnavailable();
      none.namespacesForbidden = true;
      return none;
    }
    sandbox::RunOptions options;
    options.program = Installed("usr/sbin/EnableFIPS");
    options.args = args;
    return box_.Run(options);
  }

  testsupport::TempDir root_;
  sandbox::ToolSandbox box_;
};

TEST_F(PackageTest, InstallsWhereTheSystemLooks) {
  struct stat st;
  ASSERT_EQ(stat(Installed("usr/sbin/EnableFIPS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111) << std::oct << st.st_mode;
  for (const char* file :
       {"usr/share/man/man8/EnableFIPS.8.gz", "usr/share/bash-completion/completions/EnableFIPS",
        "usr/share/zsh/vendor-completions/_EnableFIPS",
        "usr/share/fish/vendor_completions.d/EnableFIPS.fish", "usr/share/doc/enablefips/copyright",
        "usr/share/doc/enablefips/changelog.gz", "usr/share/xml/scap/enablefips/enablefips-ds.xml"})
    EXPECT_EQ(stat(Installed(file).c_str(), &st), 0) << file;
  // The installed page renders as man shows it, without a warning.
  EXPECT_EQ(RunCommand("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l '" +
                       Installed("usr/share/man/man8/EnableFIPS.8.gz") + "' >/dev/null"),
            "");
}

TEST_F(PackageTest, InstalledProgramAnswersVersionAndHelpAndTouchesNothing) {
  const struct {
    const char* option;
    std::string outStart;
  } cases[] = {
      {"--version", std::string("EnableFIPS ") + ENABLEFIPS_VERSION + "\n"},
      {"--help", "Usage: EnableFIPS "},
  };
  for (const auto& c : cases) {
    sandbox::RunResult r = RunInstalled({c.option});
    if (r.namespacesForbidden) SANDBOX_SKIP("no sandbox: " + r.error);
    ASSERT_EQ(r.error, "") << c.option;
    EXPECT_EQ(r.exitStatus, 0) << c.option;
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << c.option << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.option;
    EXPECT_TRUE(r.records.empty()) << c.option;
    EXPECT_EQ(testsupport::ReadFile(box_.OptPath(kPolicyFile)), "") << c.option;
  }
}

TEST_F(PackageTest, InstalledProgramEnablesFipsMode) {
  sandbox::RunResult r = RunInstalled({});
  if (r.namespacesForbidden) SANDBOX_SKIP("no sandbox: " + r.error);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "FIPS Mode has Successfully been Enabled\n");
  const std::string policy = testsupport::ReadFile(box_.OptPath(kPolicyFile));
  EXPECT_EQ(policy.size(), 319u);
  EXPECT_EQ(policy, testsupport::ReadFile(VPN_XML_TESTDATA_DIR "/ordinary_run.xml"));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].ident, "voraredozira");
  EXPECT_EQ(r.records[0].message(), "user has enabled FIPS mode");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PACKAGE.deb [gtest flags]\n", argv[0]);
    return 2;
  }
  g_package = argv[1];
  return RUN_ALL_TESTS();
}
