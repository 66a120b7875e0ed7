// SPDX-License-Identifier: MIT
// wsprintfA and the per-thread last error.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <thread>

namespace {

TEST(Wsprintf, FormatsLikePrintf) {
  const struct {
    const char* label;
    int index;
    const char* expected;
  } cases[] = {
      {"device 0", 0, R"(\\.\RQ207Device0)"},
      {"device 12", 12, R"(\\.\RQ207Device12)"},
      {"device -1", -1, R"(\\.\RQ207Device-1)"},
      {"lowest index", INT_MIN, R"(\\.\RQ207Device-2147483648)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char buffer[80];
    // The buffer is prefilled with '#' so that a missing terminator makes the string comparison
    // fail instead of passing by chance.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const int length = wsprintfA(buffer, "%s%d", R"(\\.\RQ207Device)", c.index);
    EXPECT_STREQ(buffer, c.expected);
    // The returned length leaves out the terminator. For example, "\\.\RQ207Device" is 15
    // characters, so index 12 gives 17.
    EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size()));
  }
}

// "%c" of a zero byte stores the zero and a terminator and nothing more.
TEST(Wsprintf, CharacterConversionStoresCharacterAndTerminator) {
  std::array<char, 4> buffer;
  buffer.fill('#');
  EXPECT_EQ(wsprintfA(buffer.data(), "%c", 'Q'), 1);
  // The '#' bytes that remain show that only the character and the terminator were written.
  EXPECT_EQ(buffer, (std::array<char, 4>{'Q', '\0', '#', '#'}));
  buffer.fill('#');
  EXPECT_EQ(wsprintfA(buffer.data(), "%c", 0), 1);
  EXPECT_EQ(buffer, (std::array<char, 4>{'\0', '\0', '#', '#'}));
}

TEST(Wsprintf, WritesAtMost1024Bytes) {
  std::array<char, 2048> buffer;
  buffer.fill('#');
  const std::string text(1500, 'x');
  // The 1500-character argument is cut to 1023 characters plus a terminator, which is 1024 bytes
  // in all.
  EXPECT_EQ(wsprintfA(buffer.data(), "%s", text.c_str()), 1023);
  EXPECT_EQ(std::string(buffer.data()), std::string(1023, 'x'));
  // The byte just past those 1024 still holds '#', which shows the write stopped at the limit.
  EXPECT_EQ(buffer[1024], '#');
}

TEST(LastError, EachThreadHasItsOwn) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seen_by_other_thread = 0xDEAD;
  DWORD after_failure_in_other_thread = 0xDEAD;
  std::thread other([&] {
    seen_by_other_thread = GetLastError();
    CloseHandle(nullptr);  // fails and sets this thread's error
    after_failure_in_other_thread = GetLastError();
  });
  other.join();
  // A new thread starts with ERROR_SUCCESS rather than the creating thread's ERROR_ACCESS_DENIED.
  EXPECT_EQ(seen_by_other_thread, ERROR_SUCCESS);
  EXPECT_EQ(after_failure_in_other_thread, ERROR_INVALID_HANDLE);
  // The other thread's failed CloseHandle left this thread's value unchanged.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
