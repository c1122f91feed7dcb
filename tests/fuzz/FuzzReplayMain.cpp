// Replays inputs through a fuzz target without libFuzzer, so that an ordinary
// build and test run checks every corpus and regression input: each argument
// is a directory (every file in it, in name order; a missing directory holds
// nothing) or a file. A failing property aborts the run; the input's path is
// printed before it runs. Fails when there was no input at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const fs::path& where) {
  std::vector<fs::path> inputs;
  std::error_code error;
  if (fs::is_directory(where, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(where, error))
      if (entry.is_regular_file(error)) inputs.push_back(entry.path());
  } else if (fs::is_regular_file(where, error)) {
    inputs.push_back(where);
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& input : Inputs(argv[i])) {
      std::fprintf(stderr, "replaying %s\n", input.c_str());
      std::ifstream in(input, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed == 0 ? 1 : 0;
}
