// SPDX-License-Identifier: MIT
// Writes log lines under one lock, so lines from client threads never mix.
#include "log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace rq207gw {

namespace {
std::atomic<bool> verboseLog{false};
std::mutex logLock;
}  // namespace

void SetVerbose(bool verbose) { verboseLog = verbose; }
bool Verbose() { return verboseLog; }

void Log(std::string_view line) {
  std::string text = "rq207-gateway: ";
  text.append(line);
  text.push_back('\n');
  const std::lock_guard lock(logLock);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void LogDetail(std::string_view line) {
  if (verboseLog) Log(line);
}

}  // namespace rq207gw
