// Stands in for the agent's init script in the end-to-end tests: records its
// argument vector, one argument per line, in /opt/fake-initscript.args, says
// on standard output that it ran, and exits with the number found in
// /opt/fake-initscript.status (0 when that file is absent). A compiled
// program, because the kernel hides a #! script's own argv[0].
//
// Each run also appends one line to /opt/fake-initscript.runs, in one write:
// "RUN PID START END SERVER", with the RUN variable of its environment ("-"
// when unset), its process id, the monotonic clock in nanoseconds when it
// started and when it ended, and the first server name of the policy file it
// found ("-" when none). It sleeps a little in between, so that two restarts
// at once would show as overlapping times.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

long long Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

std::string FirstServerName() {
  std::ifstream file("/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml");
  const std::string policy((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  const std::string open = "<ServerName>";
  const size_t start = policy.find(open);
  const size_t end = policy.find("</ServerName>", start);
  if (start == std::string::npos || end == std::string::npos) return "-";
  return policy.substr(start + open.size(), end - start - open.size());
}

}  // namespace

int main(int argc, char* argv[]) {
  const long long start = Now();
  std::ofstream args("/opt/fake-initscript.args", std::ios::trunc);
  for (int i = 0; i < argc; ++i) args << argv[i] << '\n';
  args.close();
  if (!args) return 120;

  int status = 0;
  std::ifstream statusFile("/opt/fake-initscript.status");
  if (statusFile) statusFile >> status;

  const std::string server = FirstServerName();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const char* run = std::getenv("RUN");
  const std::string line = std::string(run != nullptr ? run : "-") + " " +
                           std::to_string(getpid()) + " " + std::to_string(start) + " " +
                           std::to_string(Now()) + " " + server + "\n";
  const int runs =
      open("/opt/fake-initscript.runs", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (runs < 0 || write(runs, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return 121;
  close(runs);

  std::printf("fake init script ran\n");
  return status;
}
