// Random version-4 UUIDs.
#pragma once

#include <string>

namespace corvane {

// A random version-4 UUID in lower-case hyphenated form.
std::string uuid_v4();

}  // namespace corvane
