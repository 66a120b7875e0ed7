// SPDX-License-Identifier: MIT
#include "output.h"

#include <cstdio>
#include <mutex>

#include "values.h"

namespace rq207cli {

namespace {

// One stdout per process: whether its document has ended, and whether it
// is a stream of lines; both under the lock, which the interrupt's thread
// takes too.
std::mutex g_stdoutLock;
// Set once a run's final document is out; after that, Write drops every later document from any
// thread.
bool g_ended = false;
// Set by Lines, so that an ordinary Document no longer ends the output and only End does.
bool g_lines = false;

void Write(const nlohmann::json& document, bool last) {
  // A device's text may hold bytes that are not UTF-8; replace, never throw.
  std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  std::lock_guard guard(g_stdoutLock);
  if (g_ended) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Without Lines, the first document ends the output. In line mode only End does: watch writes
  // change objects, then End, and a Document after that End is dropped.
  g_ended = last || !g_lines;
}

}  // namespace

void Output::Document(const nlohmann::json& document) const { Write(document, false); }

void Output::Lines() const {
  std::lock_guard guard(g_stdoutLock);
  g_lines = true;
}

void Output::End(const nlohmann::json& document) const { Write(document, true); }

// Line and Note skip the lock and the ended flag, so text output is never suppressed.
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
  if (json_) {
    nlohmann::json error = FailureJson(failure);
    // Marks a failure that came after Ctrl-C, whose cause may be the interrupt closing the handle.
    if (Interrupted()) error["interrupted"] = true;
    Document({{"error", error}});
  }
  return kExitFailed;
}

nlohmann::json FailureJson(const DeviceFailure& failure) {
  // system_error and hint are present as null when unknown, so every failure object carries the
  // same keys.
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
    // Backslash is escaped too, so a literal "\x41" in the text becomes "\x5cx41" and cannot pass
    // for an escape.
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
