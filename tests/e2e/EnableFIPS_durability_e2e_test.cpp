// End-to-end tests of how the real binary replaces the policy file when the
// file system works against it: a failed attempt leaves the old file byte for
// byte and no temporary file, and a successful one keeps links, owners and
// modes and never leaves anything writable by all. Each run's policy
// directory is listed inside the sandbox before and after the tool runs, so
// that mounts which vanish with the sandbox (a small tmpfs) can be checked.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::ToolSandbox;
using testsupport::ReadFile;
using testsupport::WriteFile;
using namespace e2e;  // NOLINT: the shared constants, helpers and fixture.
using ::testing::ElementsAre;

const char kInstallDir[] = "/opt/qelvo/quorvalink";
const char kPolicyPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const char kElsewhere[] = "/opt/elsewhere";

// Throws (failing the run with the reason) when a preparation step fails.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Every entry of each directory that exists, sorted by name: type, mode,
// owner, size, and a regular file's bytes or a link's target.
std::string Listing(const std::vector<std::string>& directories) {
  std::ostringstream out;
  for (const std::string& directory : directories) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
      out << directory << ": absent\n";
      continue;
    }
    std::map<std::string, std::string> entries;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = directory + "/" + name;
      struct stat info;
      if (lstat(path.c_str(), &info) != 0) continue;
      std::ostringstream line;
      line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid
           << " " << info.st_size;
      if (S_ISREG(info.st_mode) && info.st_size <= 4096) line << " [" << ReadFile(path) << "]";
      if (S_ISLNK(info.st_mode)) line << " -> " << fs::read_symlink(path).string();
      entries[name] = line.str();
    }
    closedir(dir);
    out << directory << ":\n";
    for (const auto& entry : entries) out << "  " << entry.first << " " << entry.second << "\n";
  }
  return out.str();
}

void WritePolicyDirectory() {
  fs::create_directories(kInstallDir);
  Check(WriteFile(kPolicyPath, kOldPolicy), "writing the old policy");
}

// A tmpfs over the install directory holding the old policy, then filled to
// the last byte, so that no new document fits.
void FullFileSystem() {
  fs::create_directories(kInstallDir);
  std::string why;
  if (!sandbox::MountTmpfs(kInstallDir, "size=16k", &why)) throw std::runtime_error(why);
  Check(WriteFile(kPolicyPath, kOldPolicy), "writing the old policy");
  FILE* filler = std::fopen("/opt/qelvo/quorvalink/filler", "w");
  Check(filler != nullptr, "creating the filler");
  const std::string chunk(512, 'x');
  while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);
}

// The install directory with the old policy, made read-only.
void ReadOnlyDirectory() {
  WritePolicyDirectory();
  Check(mount(kInstallDir, kInstallDir, nullptr, MS_BIND, nullptr) == 0, "binding");
  Check(mount(nullptr, kInstallDir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
        "remounting read-only");
}

void FifoAtThePath() {
  fs::create_directories(kInstallDir);
  Check(mkfifo(kPolicyPath, 0644) == 0, "mkfifo");
}

void SocketAtThePath() {
  fs::create_directories(kInstallDir);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  Check(fd >= 0, "socket");
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kPolicyPath, sizeof(address.sun_path) - 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  Check(bound, "bind");
}

void DirectoryAtThePath() { fs::create_directories(kPolicyPath); }

// The policy file bind-mounted from a file elsewhere.
void BindPolicyFrom(const std::string& file) {
  fs::create_directories(kInstallDir);
  Check(WriteFile(kPolicyPath, ""), "creating the mount point");
  Check(mount(file.c_str(), kPolicyPath, nullptr, MS_BIND, nullptr) == 0,
        "binding the policy file");
}

// The bound file's file system filled to the last byte: the new document,
// longer than a page, cannot have the blocks it needs. The install
// directory, where the temporary file goes, has room.
void BindMountedOnAFullFileSystem() {
  fs::create_directories(kElsewhere);
  std::string why;
  if (!sandbox::MountTmpfs(kElsewhere, "size=16k", &why)) throw std::runtime_error(why);
  Check(WriteFile("/opt/elsewhere/bound.xml", kOldPolicy), "writing the old policy");
  FILE* filler = std::fopen("/opt/elsewhere/filler", "w");
  Check(filler != nullptr, "creating the filler");
  const std::string chunk(512, 'x');
  while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  BindPolicyFrom("/opt/elsewhere/bound.xml");
}

// A component of the install directory's path is a regular file.
void InstallPathThroughAFile() { Check(WriteFile("/opt/qelvo", "not a directory\n"), "writing"); }

// Arguments that make a document of about 10 kB: 200 update servers.
std::vector<std::string> LongDocument() {
  std::string servers;
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%sserver-%03d.example.com", i == 0 ? "" : ",", i);
    servers += name;
  }
  return {"upal=" + servers};
}

void DanglingLink() {
  fs::create_directories(kInstallDir);
  fs::create_symlink("/opt/elsewhere/real.xml", kPolicyPath);
}

const char kWriterFailed[] =
    "daemon.err writeLocalPolicy: Invoked Function: ZRTSaxWriter::writeDocument Return Code: "
    "-33554423 (0xFE000009) Description: GLOBAL_ERROR_UNEXPECTED ";
const char kMainFailed[] = "daemon.err main: failed to generate local policy file";

std::string Refusal(const std::string& why) {
  return std::string(
             "daemon.err writeDocument: Invoked Function: ZRTSaxWriter::writeDocument Return "
             "Code: -33554423 (0xFE000009) Description: GLOBAL_ERROR_UNEXPECTED ") +
         kPolicyPath + why;
}

std::string CallFailed(const std::string& call, const std::string& code, const std::string& text) {
  return "daemon.err writeDocument: Invoked Function: " + call + " Return Code: " + code +
         " Description: " + text + " " + kPolicyPath;
}

struct FailureCase {
  const char* name;
  std::function<void()> prepare;
  bool asks;  // A regular file is there, so the tool asks before replacing it.
  std::string cause;
  std::vector<std::string> args = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DurabilityTest : public EnableFipsTest {
 protected:
  // Runs the tool with prepare, and lists the policy directory and
  // /opt/elsewhere inside the sandbox just before and after the run.
  RunResult RunListing(const std::vector<std::string>& args, const std::string& input,
                       std::function<void()> prepare, std::string* before, std::string* after) {
    static std::string listed;  // Set in the sandbox's child, read by its inspector.
    RunOptions options;
    options.program = ENABLEFIPS_PATH;
    options.args = args;
    options.input = input;
    options.prepare = [prepare] {
      if (prepare) prepare();
      listed = Listing({kInstallDir, kElsewhere});
    };
    options.inspect = [] { return listed + '\x01' + Listing({kInstallDir, kElsewhere}); };
    RunResult r = RunChecked(options);
    const size_t cut = r.inspection.find('\x01');
    EXPECT_NE(cut, std::string::npos) << r.inspection;
    if (cut != std::string::npos) {
      *before = r.inspection.substr(0, cut);
      *after = r.inspection.substr(cut + 1);
    }
    return r;
  }
};

class FailedReplacementTest : public DurabilityTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedReplacementTest, LeavesTheOldFileAndNoTemporary) {
  const FailureCase& c = GetParam();
  std::string before, after;
  RunResult r = RunListing(c.args, "y\n", c.prepare, &before, &after);

  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, std::string(c.asks ? kQuestion : "") + kGenerationError);
  EXPECT_THAT(Summary(r.records), ElementsAre(c.cause, kWriterFailed, kMainFailed));
  EXPECT_EQ(after, before);
  // No copy of an old document is left in the tool's state.
  const std::string state = box_.VarLibPath("enablefips");
  EXPECT_TRUE(!fs::exists(state) || fs::is_empty(state));
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, FailedReplacementTest,
    ::testing::Values(
        FailureCase{"FullFileSystem", FullFileSystem, true,
                    CallFailed("write", "28 (0x0000001C)", "No space left on device")},
        FailureCase{"ReadOnlyDirectory", ReadOnlyDirectory, true,
                    CallFailed("mkstemp", "30 (0x0000001E)", "Read-only file system")},
        FailureCase{"FifoAtThePath", FifoAtThePath, false,
                    Refusal(" is a FIFO, not a regular file")},
        FailureCase{"SocketAtThePath", SocketAtThePath, false,
                    Refusal(" is a socket, not a regular file")},
        FailureCase{"DirectoryAtThePath", DirectoryAtThePath, false,
                    Refusal(" is a directory, not a regular file")},
        FailureCase{"DanglingLink", DanglingLink, false, Refusal(" is a dangling symbolic link")},
        // The bound file keeps its old document byte for byte (written in
        // place, a truncation first left 4,096 bytes of the new one).
        FailureCase{"BindMountedOnAFullFileSystem", BindMountedOnAFullFileSystem, true,
                    CallFailed("fallocate", "28 (0x0000001C)", "No space left on device"),
                    LongDocument()}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Where a component of the install directory's path is a file no leftover
// temporary file can be, and no warning says that none could be looked for.
TEST_F(DurabilityTest, AnInstallPathThroughAFileIsReportedWithoutAWordOnLeftovers) {
  std::string before, after;
  RunResult r = RunListing({}, "", InstallPathThroughAFile, &before, &after);

  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, kGenerationError);
  EXPECT_THAT(
      Summary(r.records),
      ElementsAre("daemon.err fileExists: Invoked Function: _tstat Return Code: 20 (0x00000014) "
                  "Description: unknown File: " +
                      std::string(kPolicyPath) + " Error: Not a directory",
                  "daemon.err writeDocument: Invoked Function: ZRTSaxWriter::writeDocument Return "
                  "Code: -33554423 (0xFE000009) Description: GLOBAL_ERROR_UNEXPECTED Error "
                  "creating needed directory",
                  kWriterFailed, kMainFailed));
  EXPECT_EQ(after, before);
}

TEST_F(DurabilityTest, ALinkToAFileElsewhereIsKeptAndItsTargetReplaced) {
  std::string before, after;
  RunResult r = RunListing(
      {}, "y\n",
      [] {
        fs::create_directories(kInstallDir);
        Check(WriteFile("/opt/elsewhere/real.xml", kOldPolicy), "writing the old policy");
        fs::create_symlink("../../elsewhere/real.xml", kPolicyPath);
      },
      &before, &after);

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string(kQuestion) + kEnabled);
  const std::string policy = ReadFile(box_.OptPath("elsewhere/real.xml"));
  EXPECT_EQ(policy.size(), 319u);
  EXPECT_EQ(after,
            std::string(kInstallDir) +
                ":\n  QuorvalinkLocalPolicy.xml 120777 0:0 24 -> ../../elsewhere/real.xml\n" +
                kElsewhere + ":\n  real.xml 100644 0:0 319 [" + policy + "]\n");
}

TEST_F(DurabilityTest, AReplacedFileKeepsItsOwnerAndMode) {
  if (!sandbox::ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP(std::string("not root on the machine, so files cannot belong to another user"));
  std::string before, after;
  RunResult r = RunListing(
      {}, "y\n",
      [] {
        WritePolicyDirectory();
        Check(chmod(kPolicyPath, 0600) == 0, "chmod");
        Check(chown(kPolicyPath, 1234, 5678) == 0, "chown");
      },
      &before, &after);

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string(kQuestion) + kEnabled);
  const std::string policy = Policy();
  EXPECT_EQ(policy.size(), 319u);
  EXPECT_EQ(after, std::string(kInstallDir) +
                       ":\n  QuorvalinkLocalPolicy.xml 100600 1234:5678 319 [" + policy + "]\n" +
                       kElsewhere + ": absent\n");
}

TEST_F(DurabilityTest, UnderUmask000NothingIsWritableByAll) {
  std::string before, after;
  RunResult r = RunListing(
      {}, "", [] { umask(0); }, &before, &after);

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kEnabled);
  struct stat info;
  ASSERT_EQ(stat(box_.OptPath("qelvo").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(box_.OptPath("qelvo/quorvalink").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  const std::string policy = Policy();
  EXPECT_EQ(policy.size(), 319u);
  EXPECT_EQ(after, std::string(kInstallDir) + ":\n  QuorvalinkLocalPolicy.xml 100644 0:0 319 [" +
                       policy + "]\n" + kElsewhere + ": absent\n");
}

// A policy file that is a mount point (a file bind-mounted over the path, as
// containers mount single files) cannot be renamed over: the document is
// written through it in place, standard error says that the replacement was
// not atomic, and the run succeeds. The old document was kept in the state
// directory, made for it root's alone, until the file was whole; what the
// state directory is like decides only what is said: a copy an earlier
// write left there is named and kept, and one that cannot be trusted holds
// no copy, which is said.
struct InPlaceCase {
  const char* name;
  std::function<void()> prepare;  // Of /var/lib/enablefips.
  std::string warning;            // Besides the one about writing in place.
  std::string stateListing;       // /var/lib/enablefips afterwards,
  mode_t stateMode;               // and its mode.
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class WriteInPlaceTest : public DurabilityTest,
                         public ::testing::WithParamInterface<InPlaceCase> {};

const char kStateDir[] = "/var/lib/enablefips";
const char kLeftoverCopy[] = "/var/lib/enablefips/QuorvalinkLocalPolicy.xml.previous.Ab12Cd";

TEST_P(WriteInPlaceTest, ABindMountedPolicyFileIsWrittenInPlace) {
  if (!sandbox::ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP(
        "not root on the machine, so the state directory is not root's outside the sandbox");
  const InPlaceCase& c = GetParam();
  std::string before, after;
  RunResult r = RunListing(
      {}, "y\n",
      [&c] {
        fs::create_directories(kElsewhere);
        Check(WriteFile("/opt/elsewhere/bound.xml", kOldPolicy), "writing the old policy");
        BindPolicyFrom("/opt/elsewhere/bound.xml");
        c.prepare();
      },
      &before, &after);

  const std::string warning = std::string(kPolicyPath) +
                              " is a mount point, so it could not be replaced atomically: the "
                              "new contents were written into it in place";
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string(kQuestion) + kEnabled);
  EXPECT_THAT(r.err, ::testing::HasSubstr("EnableFIPS: warning: " + warning + "\n"));
  EXPECT_THAT(Summary(r.records), ::testing::Contains("daemon.warning writeDocument: " + warning));
  const std::string policy = ReadFile(box_.OptPath("elsewhere/bound.xml"));
  EXPECT_EQ(policy.size(), 319u);
  EXPECT_EQ(after, std::string(kInstallDir) + ":\n  QuorvalinkLocalPolicy.xml 100644 0:0 319 [" +
                       policy + "]\n" + kElsewhere + ":\n  bound.xml 100644 0:0 319 [" + policy +
                       "]\n");
  std::vector<std::string> warnings;
  // The writer's own warnings (the state directory's other users, the record
  // of the last write and the previous policy, say theirs).
  for (const std::string& line : Summary(r.records))
    if (line.rfind("daemon.warning writeDocument:", 0) == 0) warnings.push_back(line);
  std::vector<std::string> expected;
  if (!c.warning.empty()) expected.push_back("daemon.warning writeDocument: " + c.warning);
  expected.push_back("daemon.warning writeDocument: " + warning);
  EXPECT_EQ(warnings, expected);
  // The copies of a write in place, beside the record and the previous
  // policy that every write keeps there: exactly the one the case expects.
  const std::string listing = Listing({box_.VarLibPath("enablefips")});
  EXPECT_THAT(listing, ::testing::HasSubstr(c.stateListing));
  size_t copies = 0;
  for (size_t at = 0;
       (at = listing.find("QuorvalinkLocalPolicy.xml.previous.", at)) != std::string::npos; ++at)
    ++copies;
  EXPECT_EQ(copies, c.stateListing.empty() ? 0u : 1u) << listing;
  struct stat info;
  ASSERT_EQ(lstat(box_.VarLibPath("enablefips").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode, S_IFDIR | c.stateMode);
  EXPECT_EQ(info.st_uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    StateDirectories, WriteInPlaceTest,
    ::testing::Values(
        // Made by the first write, which keeps the record of what it wrote there.
        InPlaceCase{"Missing", [] {}, "", "", 0755},
        InPlaceCase{"LeftoverCopy",
                    [] {
                      Check(mkdir(kStateDir, 0700) == 0, "mkdir");
                      Check(WriteFile(kLeftoverCopy, "older\n"), "writing the copy");
                    },
                    std::string(kLeftoverCopy) + " holds the previous contents of " + kPolicyPath +
                        " from a write in place that did not finish; it is kept for an "
                        "administrator to compare with the file, restore by hand if need be, "
                        "and remove",
                    "  QuorvalinkLocalPolicy.xml.previous.Ab12Cd 100644 0:0 6 [older\n]\n", 0700},
        InPlaceCase{"WritableByAll",
                    [] {
                      Check(mkdir(kStateDir, 0700) == 0, "mkdir");
                      Check(chmod(kStateDir, 0777) == 0, "chmod");
                    },
                    std::string("no durable copy of the previous contents of ") + kPolicyPath +
                        " exists while it is written in place, only the one in memory: " +
                        kStateDir + " may be written by others",
                    "", 0777}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return info.param.name; });

// What a killed run left behind (a regular file with exactly the temporary
// file's name) goes with the next run that writes, and nothing else does:
// not a name of another form, a link or a directory of that form. A run
// that is declined removes nothing.
TEST_F(DurabilityTest, LeftoversOfAKilledRunGoWithTheNextWrite) {
  const std::string dir = box_.OptPath("qelvo/quorvalink") + "/";
  const std::string leftover = ".QuorvalinkLocalPolicy.xml.Ab3dE9";
  const std::vector<std::string> lookAlikes = {
      ".QuorvalinkLocalPolicy.xml.Ab3dE", ".QuorvalinkLocalPolicy.xml.Ab3dE9x",
      "QuorvalinkLocalPolicy.xml.Ab3dE9", ".QuorvalinkLocalPolicy.xml.Ab-dE9", ".Other.xml.Ab3dE9"};
  WriteFile(dir + "QuorvalinkLocalPolicy.xml", kOldPolicy);
  WriteFile(dir + leftover, kOldPolicy);
  for (const std::string& name : lookAlikes) WriteFile(dir + name, "keep\n");
  fs::create_symlink(kPolicyPath, dir + ".QuorvalinkLocalPolicy.xml.Link00");
  fs::create_directory(dir + ".QuorvalinkLocalPolicy.xml.Dir000");

  RunResult declined = Run({}, std::string("n\n"));
  EXPECT_EQ(declined.exitStatus, 0);
  EXPECT_TRUE(fs::exists(dir + leftover));

  RunResult r = Run({}, std::string("y\n"));
  EXPECT_EQ(r.exitStatus, 0);
  const std::string warning = std::string("removed ") + kInstallDir + "/" + leftover +
                              ", left behind by an earlier replacement of " + kPolicyPath +
                              " that did not finish";
  EXPECT_EQ(r.err, "EnableFIPS: warning: " + warning +
                       "\nEnableFIPS: the VPN agent is not installed; nothing was restarted\n");
  EXPECT_THAT(Summary(r.records), ElementsAre("daemon.warning RemoveStaleTemporaries: " + warning,
                                              "daemon.notice main: user has enabled FIPS mode"));
  EXPECT_FALSE(fs::exists(dir + leftover));
  for (const std::string& name : lookAlikes) EXPECT_EQ(ReadFile(dir + name), "keep\n") << name;
  EXPECT_TRUE(fs::is_symlink(dir + ".QuorvalinkLocalPolicy.xml.Link00"));
  EXPECT_TRUE(fs::is_directory(dir + ".QuorvalinkLocalPolicy.xml.Dir000"));
  EXPECT_EQ(Policy().size(), 319u);
}

}  // namespace
