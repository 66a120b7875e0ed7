// SPDX-License-Identifier: MIT
// Shared pieces of the stand-in's tests: opening a device path the way the
// library does, and a fixture with one fake driver and one open handle.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fake_driver.h"
#include "rq207_wire.h"

namespace rq207::testing {

inline HANDLE OpenDevicePath(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// A runtime directory, a fake driver serving "\\.\dev0" and a handle open on it.
class DeviceTest : public ::testing::Test {
 protected:
  static constexpr DWORD kCode = wire::kPortRequestCode;
  static constexpr std::uint8_t kUntouched = 0xCC;

  void SetUp() override {
    driver_ = std::make_unique<FakeDriver>(runtime_.DeviceSocket("dev0"));
    handle_ = OpenDevicePath(R"(\\.\dev0)");
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
  }

  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  // One request on `handle` with `input`, offering `output.size()` bytes.
  template <std::size_t N>
  BOOL Call(HANDLE handle, const std::vector<std::uint8_t>& input,
            std::array<std::uint8_t, N>& output, DWORD* returned) {
    return DeviceIoControl(handle, kCode, const_cast<std::uint8_t*>(input.data()),
                           static_cast<DWORD>(input.size()), output.data(), N, returned, nullptr);
  }

  ScopedRuntimeDir runtime_;
  std::unique_ptr<FakeDriver> driver_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace rq207::testing
