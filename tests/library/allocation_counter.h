// SPDX-License-Identifier: MIT
// Counts heap allocations made by the current thread while a scope is open.
// Other threads (a fake driver, say) are not counted.
#pragma once

#include <cstddef>

namespace rq207::testing {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Allocations (malloc, calloc, realloc, aligned and operator new alike)
  // since the scope opened.
  std::size_t Count() const;
};

}  // namespace rq207::testing
