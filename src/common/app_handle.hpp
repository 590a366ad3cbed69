// The interface through which the core sends events to the windows.
#pragma once

#include "common/json.hpp"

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
};

}  // namespace corvane
