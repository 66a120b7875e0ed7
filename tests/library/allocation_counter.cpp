// SPDX-License-Identifier: MIT
// Heap allocations are counted at the C allocator, which operator new uses
// too. In a plain build the program's own malloc family replaces the C
// library's and forwards to glibc's internal entry points; under
// AddressSanitizer, which owns the allocator, its allocation hook counts.
#include "allocation_counter.h"

#include <cerrno>

// GCC says AddressSanitizer is on with a macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define RQ207_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RQ207_ADDRESS_SANITIZER 1
#endif
#endif

namespace rq207::testing {
namespace {
constinit thread_local bool t_counting = false;
constinit thread_local std::size_t t_allocations = 0;

void NoteAllocation() {
  if (t_counting) ++t_allocations;
}
}  // namespace

AllocationCount::AllocationCount() {
  t_allocations = 0;
  t_counting = true;
}

AllocationCount::~AllocationCount() { t_counting = false; }

std::size_t AllocationCount::Count() const { return t_allocations; }

}  // namespace rq207::testing

#if defined(RQ207_ADDRESS_SANITIZER)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, std::size_t) { rq207::testing::NoteAllocation(); }
void OnFree(const volatile void*) {}
[[maybe_unused]] const int g_hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
  rq207::testing::NoteAllocation();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  rq207::testing::NoteAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  rq207::testing::NoteAllocation();
  return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  rq207::testing::NoteAllocation();
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  rq207::testing::NoteAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  rq207::testing::NoteAllocation();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}

void free(void* pointer) { __libc_free(pointer); }
}  // extern "C"

#endif
