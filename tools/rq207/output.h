// SPDX-License-Identifier: MIT
// Where the rq207 tool's results go: text for people, or with --json one JSON
// document per command (one object per line for watch) for scripts. Failures
// always go to stderr as text naming the device path; with --json they are
// also written to stdout as an "error" object, so a script still reads one
// document.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "device.h"

namespace rq207cli {

class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  bool json() const { return json_; }

  // One JSON document on one line of stdout, flushed. Once a document has
  // ended the output (see Lines), later ones are dropped, so that a run
  // never writes two, whichever thread gets there first.
  void Document(const nlohmann::json& document) const;
  // From now on documents are lines of a stream (watch) that only End ends.
  void Lines() const;
  // The last document: the result, or the end of a stream of lines.
  void End(const nlohmann::json& document) const;
  // One line of text on stdout, flushed.
  void Line(std::string_view text) const;
  // A message on stderr, prefixed with "rq207: ".
  void Note(std::string_view text) const;

  // Reports a failed device call; returns kExitFailed. With --json the
  // error says whether an interrupt came first.
  int Fail(const DeviceFailure& failure) const;

 private:
  bool json_;
};

// The failure as JSON: path, what failed, the system's code and text (or null)
// and the tool's own hint (or null).
nlohmann::json FailureJson(const DeviceFailure& failure);

// `text` with every byte outside printable ASCII written as \xNN, so an
// information text cannot send control characters to a terminal.
std::string Printable(std::string_view text);

}  // namespace rq207cli
