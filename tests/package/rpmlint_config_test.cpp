// The project's rpmlint configuration (rpm/rpmlint.toml) still fails a
// package for the faults that matter off Fedora, above all owning a file
// under /opt, where the administrator's policy file lives: each case builds a
// tiny throwaway package with rpmbuild and runs rpmlint on it as
// scripts/build-rpm does. The clean package shows that what fails the others
// is their fault and not the Debian build host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sandbox/PrivateMounts.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace {

using testsupport::RunCommand;

// The probe package; INSTALL, FILES and CHANGELOG are replaced per case.
const char kProbeSpec[] = R"(Name: lintprobe
Version: 1.0.0
Release: 1
Summary: Probe of the project's rpmlint configuration
License: LicenseRef-Proprietary
BuildArch: noarch

%description
A throwaway package that shows what the project's rpmlint configuration
still reports.

%install
mkdir -p %{buildroot}/usr/share/doc/lintprobe
echo probe > %{buildroot}/usr/share/doc/lintprobe/README
INSTALL

%files
%doc /usr/share/doc/lintprobe/README
FILES

%changelog
* Sun Dec 13 2026 EnableFIPS maintainers <maintainers@users.noreply.c-seed-2e75fad5.example> - CHANGELOG
- Probe.
)";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::string::size_type at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(RpmlintConfig, FailsWhatFedoraFailsAndPassesACleanPackage) {
  for (const char* tool : {"/usr/bin/rpmbuild", "/usr/bin/rpmlint"})
    if (access(tool, X_OK) != 0)
      SANDBOX_SKIP(std::string(tool) + " is not installed (apt-get install rpm rpmlint)");
  const struct {
    const char* fault;
    const char* install;
    const char* files;
    const char* changelog;
    const char* message;  // What rpmlint must report; empty: nothing at all.
  } cases[] = {
      {"none", "", "", "1.0.0-1", ""},
      {"the policy file under /opt",
       "mkdir -p %{buildroot}/opt/qelvo/quorvalink\n"
       "echo '<x/>' > %{buildroot}/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml",
       "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml", "1.0.0-1",
       "E: dir-or-file-in-opt /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml"},
      {"a folder under /opt", "mkdir -p %{buildroot}/opt/qelvo", "%dir /opt/qelvo", "1.0.0-1",
       "E: dir-or-file-in-opt /opt/qelvo"},
      {"a script without #!",
       "mkdir -p %{buildroot}/usr/sbin\n"
       "echo 'echo probe' > %{buildroot}/usr/sbin/lintprobe\n"
       "chmod 755 %{buildroot}/usr/sbin/lintprobe",
       "/usr/sbin/lintprobe", "1.0.0-1", "script-without-shebang /usr/sbin/lintprobe"},
      {"an empty file",
       "mkdir -p %{buildroot}/usr/share/lintprobe\n"
       "touch %{buildroot}/usr/share/lintprobe/empty",
       "/usr/share/lintprobe/empty", "1.0.0-1", "zero-length /usr/share/lintprobe/empty"},
      {"a changelog of another version", "", "", "0.9.0-1",
       "incoherent-version-in-changelog 0.9.0-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    testsupport::TempDir top;
    ASSERT_TRUE(top.ok());
    std::string recipe = Replace(kProbeSpec, "INSTALL", c.install);
    recipe = Replace(recipe, "FILES", c.files);
    recipe = Replace(recipe, "CHANGELOG", c.changelog);
    const std::string specPath = top.Write("lintprobe.spec", recipe);
    const std::string built = RunCommand("rpmbuild -bb --quiet --define '_topdir " + top.path() +
                                         "' '" + specPath + "' 2>&1");
    ASSERT_EQ(built.find("exit "), std::string::npos) << built;
    const std::string lint = RunCommand("rpmlint --strict --config '" RPMLINT_CONFIG "' '" +
                                        top.path() + "/RPMS/noarch/lintprobe-1.0.0-1.noarch.rpm'");
    if (*c.message == '\0') {
      EXPECT_NE(lint.find("0 errors, 0 warnings"), std::string::npos) << lint;
      EXPECT_EQ(lint.find("exit "), std::string::npos) << lint;
    } else {
      EXPECT_NE(lint.find(c.message), std::string::npos) << lint;
      EXPECT_NE(lint.find("\nexit "), std::string::npos) << lint;
    }
  }
}

}  // namespace
