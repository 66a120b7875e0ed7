// SPDX-License-Identifier: MIT
/*
 * Preloaded into a program under test: counts malloc, calloc and realloc
 * calls (operator new goes through malloc) and writes the total to stderr as
 * "allocations: N" when the program exits.
 */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);

static unsigned long g_allocations;

/* The project hides symbols by default; these must take the C library's place. */
#define EXPORTED __attribute__((visibility("default")))

EXPORTED void* malloc(size_t size) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_malloc(size);
}

EXPORTED void* calloc(size_t count, size_t size) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_calloc(count, size);
}

EXPORTED void* realloc(void* old, size_t size) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_realloc(old, size);
}

__attribute__((destructor)) static void ReportAllocations(void) {
  char line[64];
  const int length = snprintf(line, sizeof line, "allocations: %lu\n",
                              __atomic_load_n(&g_allocations, __ATOMIC_RELAXED));
  if (length > 0) (void)!write(2, line, (size_t)length);
}
