// The system's text for an errno value, with its number.
#pragma once

#include <string>

namespace corvane {

// The system's description of `err` followed by " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace corvane
