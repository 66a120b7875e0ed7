#include "output.h"

#include <cstdio>

#include "values.h"

namespace rq207cli {

void Output::Document(const nlohmann::json& document) const {
  // A device's text may hold bytes that are not UTF-8; replace, never throw.
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Output::Line(std::string_view text) const {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Output::Note(std::string_view text) const {
  std::fputs("rq207: ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int Output::Fail(const DeviceFailure& failure) const {
  Note(failure.Message());
  if (json_) Document({{"error", FailureJson(failure)}});
  return kExitFailed;
}

nlohmann::json FailureJson(const DeviceFailure& failure) {
  nlohmann::json error = {{"device", failure.index},  {"path", failure.path},
                          {"failed", failure.action}, {"message", failure.Message()},
                          {"system_error", nullptr},  {"hint", nullptr}};
  if (failure.system) {
    error["system_error"] = {{"code", failure.system->code}, {"text", failure.system->text}};
  }
  if (!failure.hint.empty()) error["hint"] = failure.hint;
  return error;
}

std::string Printable(std::string_view text) {
  std::string printable;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      printable += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      printable += escaped;
    }
  }
  return printable;
}

}  // namespace rq207cli
