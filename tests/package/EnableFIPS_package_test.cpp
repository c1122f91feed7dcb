// A built package, the Debian one or the RPM, installed into a throwaway
// root (never into the machine's package database): its files are where the
// system looks for them and match the package, it owns nothing under /opt and
// nothing under /etc but the audit rule, a configuration file the
// administrator may change (the policy file and the init script belong to the
// administrator and the VPN client), and the installed program runs in the
// sandbox: --version, --help, and an ordinary run that writes the policy file.
//
//   package_tests PATH/enablefips_VERSION_ARCH.deb [gtest flags]
//   package_tests PATH/enablefips-VERSION-RELEASE.ARCH.rpm [gtest flags]
//
// `make package` and `make rpm` run it on the package they built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "EnableFIPSVersion.h"
#include "sandbox/PrivateMounts.h"
#include "sandbox/ToolSandbox.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace {

using testsupport::RunCommand;

// How one family's package is installed into a root and checked, and what it
// installs besides the program. In the commands, PACKAGE and ROOT stand for
// the quoted paths of the package and of the root.
struct PackageKind {
  const char* extension;
  const char* install;             // Prints nothing when it installed the package.
  const char* verify;              // Prints nothing when the installed files match the package.
  const char* list;                // Prints the paths that the package owns, one a line.
  std::vector<const char*> files;  // Below the root, besides usr/sbin/EnableFIPS.
  const char* configFiles;         // Prints the package's configuration files.
  const char* configFilesListed;   // What it prints.
};

const char kAuditRule[] = "/etc/audit/rules.d/enablefips.rules";

const PackageKind kKinds[] = {
    // dpkg-deb unpacks without any database; the package's md5sums verify.
    {".deb",
     "dpkg-deb -x PACKAGE ROOT",
     "dpkg-deb -I PACKAGE md5sums | (cd ROOT && md5sum -c --quiet) 2>&1",
     "dpkg-deb --fsys-tarfile PACKAGE | tar -t | sed -e 's|^\\./|/|'",
     {"usr/share/man/man8/EnableFIPS.8.gz", "usr/share/bash-completion/completions/EnableFIPS",
      "usr/share/zsh/vendor-completions/_EnableFIPS",
      "usr/share/fish/vendor_completions.d/EnableFIPS.fish", "usr/share/doc/enablefips/copyright",
      "usr/share/doc/enablefips/changelog.gz", "usr/share/xml/scap/enablefips/enablefips-ds.xml",
      "usr/share/enablefips/status.schema.json", "usr/share/enablefips/outcome.schema.json"},
     "dpkg-deb -I PACKAGE conffiles",
     "/etc/audit/rules.d/enablefips.rules\n"},
    // rpm keeps its database inside the root; --force-debian silences
    // Debian's warning against installing RPMs on Debian.
    {".rpm",
     "rpm --force-debian --root ROOT --nodeps -i PACKAGE 2>&1",
     "rpm --root ROOT -V --nodeps enablefips 2>&1",
     "rpm --root ROOT -ql enablefips",
     {"usr/share/man/man8/EnableFIPS.8.gz", "usr/share/bash-completion/completions/EnableFIPS",
      "usr/share/zsh/site-functions/_EnableFIPS",
      "usr/share/fish/vendor_completions.d/EnableFIPS.fish", "usr/share/doc/enablefips/README.md",
      "usr/share/licenses/enablefips/copyright", "usr/share/xml/scap/enablefips/enablefips-ds.xml",
      "usr/share/enablefips/status.schema.json", "usr/share/enablefips/outcome.schema.json"},
     // c: a configuration file; n: noreplace, an edited one is kept on upgrade.
     "rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\\n]' PACKAGE 2>&1 | grep '^c'",
     "cn /etc/audit/rules.d/enablefips.rules\n"},
};

std::string g_package;                // The package under test, from the command line.
const PackageKind* g_kind = nullptr;  // Its kind, from its extension.

const char kPolicyFile[] = "qelvo/quorvalink/QuorvalinkLocalPolicy.xml";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::string::size_type at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    ASSERT_EQ(RunCommand(Command(g_kind->install)), "");
  }

  // command with PACKAGE and ROOT replaced by the quoted paths.
  std::string Command(const char* command) const {
    return Replace(Replace(command, "PACKAGE", "'" + g_package + "'"), "ROOT",
                   "'" + root_.path() + "'");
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
  for (const char* file : g_kind->files) EXPECT_EQ(stat(Installed(file).c_str(), &st), 0) << file;
  // The audit rule, as the tree holds it, where augenrules reads rules, as a
  // configuration file.
  EXPECT_EQ(testsupport::ReadFile(Installed(kAuditRule)), testsupport::ReadFile(AUDIT_RULES));
  EXPECT_NE(testsupport::ReadFile(AUDIT_RULES), "");
  EXPECT_EQ(RunCommand(Command(g_kind->configFiles)), g_kind->configFilesListed);
  // The installed page renders as man shows it, without a warning.
  EXPECT_EQ(RunCommand("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l '" +
                       Installed("usr/share/man/man8/EnableFIPS.8.gz") + "' >/dev/null"),
            "");
}

TEST_F(PackageTest, InstalledFilesMatchThePackage) {
  EXPECT_EQ(RunCommand(Command(g_kind->verify)), "");
  // A changed file shows: the verification reads the files, not a record.
  testsupport::WriteFile(Installed("usr/share/fish/vendor_completions.d/EnableFIPS.fish"), "#\n");
  EXPECT_NE(RunCommand(Command(g_kind->verify)).find("EnableFIPS.fish"), std::string::npos);
}

TEST_F(PackageTest, OwnsTheProgramAndNothingUnderOptOrEtcButTheAuditRule) {
  std::istringstream owned(RunCommand(Command(g_kind->list)));
  bool program = false, rule = false;
  // Under /etc the rule and the folders above it (a .deb lists them too).
  const std::vector<std::string> etc = {"/etc/", "/etc/audit/", "/etc/audit/rules.d/", kAuditRule};
  for (std::string path; std::getline(owned, path);) {
    program = program || path == "/usr/sbin/EnableFIPS";
    rule = rule || path == kAuditRule;
    for (const char* forbidden : {"/opt", "/etc"}) {
      const bool below = path.rfind(forbidden, 0) == 0 && (path.size() == 4 || path[4] == '/');
      EXPECT_FALSE(below && std::find(etc.begin(), etc.end(), path) == etc.end()) << path;
    }
  }
  EXPECT_TRUE(program) << "the listing does not name /usr/sbin/EnableFIPS";
  EXPECT_TRUE(rule) << "the listing does not name " << kAuditRule;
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
  if (argc == 2) {
    g_package = argv[1];
    for (const PackageKind& kind : kKinds) {
      const std::string extension = kind.extension;
      if (g_package.size() > extension.size() &&
          g_package.compare(g_package.size() - extension.size(), extension.size(), extension) == 0)
        g_kind = &kind;
    }
  }
  if (g_kind == nullptr) {
    std::fprintf(stderr, "usage: %s PACKAGE.deb|PACKAGE.rpm [gtest flags]\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
