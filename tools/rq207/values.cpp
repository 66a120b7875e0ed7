// SPDX-License-Identifier: MIT
#include "values.h"

#include <charconv>
#include <cstdint>

namespace rq207cli {

namespace {

// Quotes the raw text with its prefix intact, so "0x1F" out of range is echoed as the user typed
// it.
std::string RangeMessage(std::string_view what, long long max, std::string_view text) {
  return std::string(what) + " must be 0.." + std::to_string(max) +
         " (decimal, 0x hex or 0b binary), got '" + std::string(text) + "'";
}

}  // namespace

long long ParseNumber(std::string_view text, std::string_view what, long long max) {
  std::string_view digits = text;
  int base = 10;
  // Needs at least one digit after the prefix, so "0x" alone stays base 10; from_chars then stops
  // at 'x' and the text is refused.
  if (digits.size() > 2 && digits[0] == '0') {
    if (digits[1] == 'x' || digits[1] == 'X') base = 16;
    if (digits[1] == 'b' || digits[1] == 'B') base = 2;
    if (base != 10) digits.remove_prefix(2);
  }
  // from_chars takes no sign for unsigned types, no blanks and no prefix, so
  // "-1", "+1", " 1" and "0x-1" all stop here.
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  // Also refuses empty text; the cast of max holds because every caller passes a non-negative
  // bound.
  if (digits.empty() || error != std::errc() || stop != end ||
      value > static_cast<std::uint64_t>(max)) {
    throw UsageError(RangeMessage(what, max, text));
  }
  // The value fits because it is at most max, itself a long long.
  return static_cast<long long>(value);
}

int ParseChannel(std::string_view text, std::string_view what) {
  return static_cast<int>(ParseNumber(text, what, kLastChannel));
}

int ParsePort(std::string_view text, std::string_view what) {
  return static_cast<int>(ParseNumber(text, what, kLastPort));
}

int ParseByte(std::string_view text, std::string_view what) {
  return static_cast<int>(ParseNumber(text, what, kLastByte));
}

int ParseDeviceIndex(std::string_view text, std::string_view what) {
  return static_cast<int>(ParseNumber(text, what, kLastDeviceIndex));
}

std::vector<int> ParseChannels(const std::vector<std::string>& texts, std::string_view what) {
  if (texts.empty()) throw UsageError(std::string(what) + " needs at least one channel");
  std::vector<int> channels;
  for (const auto& text : texts) {
    const int channel = ParseChannel(text, what);
    // This linear scan stays short: duplicates are refused and each channel is 0..3, so the list
    // never exceeds four.
    for (const int seen : channels) {
      if (seen == channel) {
        throw UsageError(std::string(what) + " names channel " + std::to_string(channel) +
                         " twice");
      }
    }
    channels.push_back(channel);
  }
  return channels;
}

std::vector<int> ParseChannelList(std::string_view commaList, std::string_view what) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = commaList.find(',', start);
    // When no comma is left, npos minus start still takes the rest. An empty piece from "1,,2", a
    // trailing comma or an empty list is refused by ParseNumber, not by the "at least one" check.
    texts.emplace_back(commaList.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ParseChannels(texts, what);
}

}  // namespace rq207cli
