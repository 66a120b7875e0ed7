// SPDX-License-Identifier: MIT
// The exported functions allocate nothing from the heap once a device is
// open: every buffer they and the transport beneath them use is fixed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RQ207.h"
#include "allocation_counter.h"
#include "fake_driver.h"
#include "rq207_wire.h"

namespace rq207::testing {
namespace {

// Called through volatile pointers so the compiler cannot drop the pairs.
void* (*volatile g_malloc)(std::size_t) = std::malloc;
void (*volatile g_free)(void*) = std::free;

TEST(AllocationCount, SeesMallocAndNew) {
  std::size_t counted = 0;
  {
    AllocationCount count;
    g_free(g_malloc(24));
    auto* volatile number = new int(7);
    delete number;
    counted = count.Count();
  }
  EXPECT_GE(counted, 2u);
}

TEST(Allocation, DeviceCallsOnAnOpenHandleAllocateNothing) {
  ScopedRuntimeDir runtime;
  FakeDriver driver(runtime.DeviceSocket("RQ207Device0"));
  driver.SetHandler([](const ReceivedRequest& request) {
    if (request.code == wire::kInfoRequestCode)
      return FakeReply::Success(std::vector<std::uint8_t>(64, 'i'));
    return FakeReply::Success({0x5A});
  });
  const HANDLE device = RQ207_OpenDevice(0);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  // Failing calls too: one refused status and one call on a closed handle.
  driver.Queue(FakeReply::Success({0x5A}));
  driver.Queue(FakeReply::Success());
  driver.Queue(FakeReply::Success({0x5A}));
  driver.Queue(FakeReply::Success());
  driver.Queue(FakeReply::Success(std::vector<std::uint8_t>(64, 'i')));
  driver.Queue(FakeReply::Failure(31));

  std::array<int, 6> results{};
  std::array<char, 20> info{};
  const HANDLE closed = RQ207_OpenDevice(0);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_EQ(RQ207_CloseDevice(closed), STATUS_OK);
  std::size_t allocations = 0;
  {
    AllocationCount count;
    results[0] = RQ207_inb(device, 1);
    results[1] = RQ207_outb(device, 1, 2);
    results[2] = RQ207_DI(device, 1);
    results[3] = RQ207_DO(device, 1, 2);
    results[4] = RQ207_Info(device, info.data());
    results[5] = RQ207_inb(device, 1);  // refused
    RQ207_inb(closed, 1);
    allocations = count.Count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(results, (std::array<int, 6>{0x5A, STATUS_OK, 0x5A, STATUS_OK, STATUS_OK, -1}));
  EXPECT_EQ(info[0], 'i');
  EXPECT_EQ(RQ207_CloseDevice(device), STATUS_OK);
}

}  // namespace
}  // namespace rq207::testing
