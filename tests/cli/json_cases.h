// The --json document each command prints, on any system: device 0 and 1
// served with the simulators' default text, device 0's input port 2 forced
// to 0x3c. The Linux test (tests/cli) and the Windows one (tests/windows)
// run the same table; afterwards port 3 latches 9 and port 17 0x11.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace rq207cli::test {

struct JsonCase {
  const char* label;
  std::vector<std::string> args;
  nlohmann::json expected;
};

inline std::vector<JsonCase> JsonCommandCases() {
  const std::string path0 = "\\\\.\\RQ207Device0";
  const std::string path1 = "\\\\.\\RQ207Device1";
  const std::string info = "RQ207 simulated card";
  return {
      {"list",
       {"--json", "list"},
       {{"devices",
         {{{"device", 0}, {"path", path0}, {"info", info}},
          {{"device", 1}, {"path", path1}, {"info", info}}}}}},
      {"info", {"info", "--json"}, {{"device", 0}, {"path", path0}, {"info", info}}},
      {"get",
       {"get", "2", "--json"},
       {{"device", 0}, {"path", path0}, {"channel", 2}, {"value", 0x3c}}},
      {"set",
       {"--json", "set", "3", "9"},
       {{"device", 0}, {"path", path0}, {"channel", 3}, {"value", 9}}},
      {"inb",
       {"inb", "2", "--json"},
       {{"device", 0}, {"path", path0}, {"port", 2}, {"value", 0x3c}}},
      {"outb",
       {"outb", "17", "0x11", "--json"},
       {{"device", 0}, {"path", path0}, {"port", 17}, {"value", 17}}},
  };
}

}  // namespace rq207cli::test
