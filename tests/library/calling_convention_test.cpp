// SPDX-License-Identifier: MIT
// The calling convention of the 32-bit RQ207.dll as a program in another
// language meets it: every export bound by ordinal through GetProcAddress and
// called through a thunk that pushes the arguments itself and measures the
// stack pointer before and after. A __stdcall function removes its own
// arguments, so the stack must come back exactly where it was, on the paths
// that succeed and on those that fail (which leave a function by other
// branches). The thunk is first shown to catch a __cdecl function, which
// leaves its arguments on the stack.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "simulator_backend.h"

// Calls `function` with `count` 32-bit arguments (args[0] first, pushed last,
// as every x86 convention does), stores the stack pointer's change across
// the call in `*imbalance` (0: the callee removed exactly its arguments) and
// returns what the callee left in EAX. The stack is restored afterwards
// either way, so a wrong convention is reported, not crashed on.
extern "C" std::uint32_t CallMeasuringStack(const void* function, const std::uint32_t* args,
                                            std::uint32_t count, std::int32_t* imbalance);
asm(R"(
    .text
    .globl _CallMeasuringStack
    .def _CallMeasuringStack; .scl 2; .type 32; .endef
_CallMeasuringStack:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  calll *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");

namespace rq207::testing {
namespace {

extern "C" int __cdecl AddCdecl(int a, int b) { return a + b; }
extern "C" int __stdcall AddStdcall(int a, int b) { return a + b; }

struct Call {
  std::int32_t result;
  std::int32_t imbalance;
};

Call Invoke(const void* function, std::initializer_list<std::uint32_t> args) {
  Call call{};
  call.result = static_cast<std::int32_t>(CallMeasuringStack(
      function, args.begin(), static_cast<std::uint32_t>(args.size()), &call.imbalance));
  return call;
}

std::uint32_t Arg(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

TEST(StackThunk, CatchesACdeclFunctionAndPassesAStdcallOne) {
  const Call cdeclCall = Invoke(reinterpret_cast<const void*>(&AddCdecl), {40, 2});
  EXPECT_EQ(cdeclCall.result, 42);
  EXPECT_EQ(cdeclCall.imbalance, -8) << "the two arguments stay on the stack";
  const Call stdcallCall = Invoke(reinterpret_cast<const void*>(&AddStdcall), {40, 2});
  EXPECT_EQ(stdcallCall.result, 42);
  EXPECT_EQ(stdcallCall.imbalance, 0);
}

constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;  // INVALID_HANDLE_VALUE
constexpr std::int32_t kOk = 0, kFail = -1;

class ByOrdinal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    SimulatorOptions options;
    options.info = "ordinal bench";
    simulator_ = StartSimulator(options, error);
    ASSERT_NE(simulator_, nullptr) << error;
    library_ = LoadLibraryW(L"RQ207.dll");
    ASSERT_NE(library_, nullptr) << "RQ207.dll not found: " << GetLastError();
  }
  void TearDown() override {
    if (library_ != nullptr) FreeLibrary(library_);
    simulator_.reset();
  }

  const void* Export(WORD ordinal) {
    const FARPROC function = GetProcAddress(library_, MAKEINTRESOURCEA(ordinal));
    EXPECT_NE(function, nullptr) << "no export at ordinal " << ordinal;
    return reinterpret_cast<const void*>(function);
  }

  // Calls the export at `ordinal`, expecting a balanced stack.
  std::int32_t Balanced(WORD ordinal, std::initializer_list<std::uint32_t> args) {
    const void* function = Export(ordinal);
    if (function == nullptr) return INT32_MIN;
    const Call call = Invoke(function, args);
    EXPECT_EQ(call.imbalance, 0) << "ordinal " << ordinal << " with " << args.size()
                                 << " argument(s) left the stack " << call.imbalance
                                 << " byte(s) off";
    return call.result;
  }

  std::unique_ptr<Simulator> simulator_;
  HMODULE library_ = nullptr;
};

TEST_F(ByOrdinal, EveryExportIsStackBalancedWhenItSucceeds) {
  const std::uint32_t device = static_cast<std::uint32_t>(Balanced(1, {0}));
  ASSERT_NE(device, kInvalid);
  char info[20];
  std::memset(info, 'x', sizeof info);
  EXPECT_EQ(Balanced(3, {device, Arg(info)}), kOk);
  EXPECT_STREQ(info, "ordinal bench");
  EXPECT_EQ(Balanced(7, {device, 2, 0x5A}), kOk);
  EXPECT_EQ(Balanced(6, {device, 2}), 0x5A);
  EXPECT_EQ(Balanced(21, {device, 0x40, 0xC3}), kOk);
  EXPECT_EQ(Balanced(20, {device, 0x40}), 0xC3);
  EXPECT_EQ(Balanced(2, {device}), kOk);
}

TEST_F(ByOrdinal, EveryExportIsStackBalancedWhenItFails) {
  // Devices that do not exist: a negative index and one past the driver's.
  EXPECT_EQ(Balanced(1, {static_cast<std::uint32_t>(-1)}), static_cast<std::int32_t>(kInvalid));
  EXPECT_EQ(Balanced(1, {9}), static_cast<std::int32_t>(kInvalid));

  // Requests the driver refuses: each function's failure branch.
  const std::uint32_t device = static_cast<std::uint32_t>(Balanced(1, {0}));
  ASSERT_NE(device, kInvalid);
  ASSERT_TRUE(simulator_->FailNext(0, 5)) << simulator_->Error();
  char info[20];
  std::memset(info, 'x', sizeof info);
  EXPECT_EQ(Balanced(3, {device, Arg(info)}), kFail);
  EXPECT_EQ(info[0], 0);
  EXPECT_EQ(Balanced(7, {device, 1, 1}), kFail);
  EXPECT_EQ(Balanced(6, {device, 1}), 255);
  EXPECT_EQ(Balanced(21, {device, 1, 1}), kFail);
  EXPECT_EQ(Balanced(20, {device, 1}), -1);
  EXPECT_EQ(Balanced(2, {device}), kOk);
  // A handle closed twice, and the invalid handle that closes at once.
  EXPECT_EQ(Balanced(2, {device}), kFail);
  EXPECT_EQ(Balanced(2, {kInvalid}), kOk);
}

}  // namespace
}  // namespace rq207::testing
