// Stands in for the agent's init script in the end-to-end tests: records its
// argument vector, one argument per line, in /opt/fake-initscript.args, says
// on standard output that it ran, and exits with the number found in
// /opt/fake-initscript.status (0 when that file is absent). A compiled
// program, because the kernel hides a #! script's own argv[0].
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char* argv[]) {
  std::ofstream args("/opt/fake-initscript.args", std::ios::trunc);
  for (int i = 0; i < argc; ++i) args << argv[i] << '\n';
  args.close();
  if (!args) return 120;

  int status = 0;
  std::ifstream statusFile("/opt/fake-initscript.status");
  if (statusFile) statusFile >> status;

  std::printf("fake init script ran\n");
  return status;
}
