// The interface through which the core sends events to the windows.
#pragma once

#include "common/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// What the core needs of the desktop: sending events to every window. The
// desktop shell implements it; tests and the headless driver have their own.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `name` with `payload` to every window, after every event and answer
  // sent before it.
  virtual void emit(std::string_view name, json::Value payload) = 0;

  // A text sent in pieces, each as the string `chunk` of an event's payload,
  // which the answer of the call sending it may then quote instead of
  // repeating it. `open_text` numbers a new text; 0 when the handle cannot
  // have texts quoted.
  virtual uint64_t open_text() { return 0; }
  // Sends `name` with `payload` as emit does; `payload`'s `chunk` is the next
  // piece of text `text`.
  virtual void emit_piece(std::string_view name, json::Value payload, uint64_t text) {
    (void)text;
    emit(name, std::move(payload));
  }
  // Says that the call's answer will be the string `answer`, this very
  // buffer, unchanged: its bytes [at, at + size) are the body of a JSON string
  // holding text `text` less its first `lead` and last `trail` UTF-16 units.
  virtual void quote(uint64_t text, const std::string& answer, size_t at, size_t size, size_t lead,
                     size_t trail) {
    (void)text, (void)answer, (void)at, (void)size, (void)lead, (void)trail;
  }
};

}  // namespace corvane
