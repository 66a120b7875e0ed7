// SPDX-License-Identifier: MIT
// show --json for the daemon, with nlohmann::json.
#include "commands_json.h"

#include <nlohmann/json.hpp>

namespace rq207sim {

std::string ShowJson(const DeviceView& device) {
  nlohmann::json forced = nlohmann::json::array();
  for (const std::uint8_t port : device.forced) forced.push_back(port != 0);
  const nlohmann::json document = {
      {"device", device.index},
      {"path", device.location},
      {"plugged", device.plugged},
      {"accepting", device.accepting},
      {"connections", device.connections},
      {"waiting", device.waiting},
      {"delay_ms", device.delayMs},
      {"fail_next", device.failNext},
      {"fail_status", device.failStatus},
      {"info", device.info},
      {"latch", device.latches},
      {"input", device.inputs},
      {"forced", std::move(forced)},
  };
  // The info text is whatever bytes --info gave; bytes that are not UTF-8
  // become U+FFFD rather than making the document invalid.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace rq207sim
