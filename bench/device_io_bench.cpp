// SPDX-License-Identifier: MIT
// Cost of RQ207_inb against the simulator driver beside a raw
// DeviceIoControl loop sending the same read-port request (18 bytes in, 64
// offered out), on Windows or under Wine. Rounds of the two alternate, so
// drift in the system's speed hits both alike; the medians are compared.
//
//   rq207_wine_bench [CALLS_PER_ROUND [ROUNDS]]
//
// Prints both times per call and their ratio; the goal is a ratio of at
// most 1.05 (the library adds no more than 5 %). Exit status 1 only when a
// call fails: the figures are for reading, not for a threshold.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RQ207.h"
#include "rq207_wire.h"

namespace {

using namespace rq207::wire;

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / frequency;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  if (calls <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: rq207_wine_bench [CALLS_PER_ROUND [ROUNDS]]\n");
    return 2;
  }
  HANDLE library = RQ207_OpenDevice(0);
  const std::string path = std::string(kDevicePathPrefix) + "0";
  HANDLE raw = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (library == INVALID_HANDLE_VALUE || raw == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s (is rq207sim.sys installed?)\n", path.c_str());
    return 1;
  }
  unsigned char request[kPortRequestSize] = {kReadPortCommand, kPortParameter, 0};
  unsigned char reply[kReplyCapacity];

  std::vector<double> libraryTimes;
  std::vector<double> rawTimes;
  for (int round = 0; round < rounds; ++round) {
    double start = Now();
    for (int i = 0; i < calls; ++i) {
      if (RQ207_inb(library, 0) < 0) {
        std::fprintf(stderr, "RQ207_inb failed\n");
        return 1;
      }
    }
    libraryTimes.push_back((Now() - start) / calls);

    start = Now();
    for (int i = 0; i < calls; ++i) {
      DWORD returned = 0;
      if (!DeviceIoControl(raw, kPortRequestCode, request, sizeof request, reply, sizeof reply,
                           &returned, nullptr) ||
          returned != 1) {
        std::fprintf(stderr, "DeviceIoControl failed: error %lu\n", GetLastError());
        return 1;
      }
    }
    rawTimes.push_back((Now() - start) / calls);
  }
  const double libraryMedian = Median(libraryTimes);
  const double rawMedian = Median(rawTimes);
  std::printf("RQ207_inb:             %8.2f us per call (median of %d rounds of %d)\n",
              libraryMedian * 1e6, rounds, calls);
  std::printf("raw DeviceIoControl:   %8.2f us per call\n", rawMedian * 1e6);
  std::printf("ratio library / raw:   %8.3f (goal: at most 1.05)\n", libraryMedian / rawMedian);
  RQ207_CloseDevice(library);
  CloseHandle(raw);
  return 0;
}
