// Preloaded into the tool by an end-to-end test (LD_PRELOAD) to make it run
// out of memory on cue: operator new throws std::bad_alloc for every block
// larger than the number of bytes in the environment variable
// FAIL_ALLOC_ABOVE, and behaves as usual otherwise (and when it is unset).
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

void* Allocate(size_t size) {
  if (size > Limit()) throw std::bad_alloc();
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
