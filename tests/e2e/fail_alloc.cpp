// Preloaded into the tool by an end-to-end test (LD_PRELOAD) to make it run
// out of memory on cue: operator new throws std::bad_alloc for every block
// larger than the number of bytes in the environment variable
// FAIL_ALLOC_ABOVE, and behaves as usual otherwise (and when it is unset).
// With FAIL_ALLOC_ONCE_EXISTS set to a path, such blocks are refused only
// while something exists at that path: a run then fails at a chosen step,
// such as after it has written a file.
#include <sys/stat.h>

#include <cstdlib>
#include <new>

namespace {

size_t Limit() {
  static const size_t limit = [] {
    const char* value = std::getenv("FAIL_ALLOC_ABOVE");
    return value != nullptr ? static_cast<size_t>(std::strtoull(value, nullptr, 10))
                            : static_cast<size_t>(-1);
  }();
  return limit;
}

bool Armed() {
  static const char* const trigger = std::getenv("FAIL_ALLOC_ONCE_EXISTS");
  struct stat info;
  return trigger == nullptr || lstat(trigger, &info) == 0;
}

void* Allocate(size_t size) {
  if (size > Limit() && Armed()) throw std::bad_alloc();
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
