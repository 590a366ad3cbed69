#pragma once

// Clears variables of the real process environment for a test (a .env file
// loaded by the test sets them there), and puts their earlier values back.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

class ClearedEnv {
 public:
  explicit ClearedEnv(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& name : names_) {
      const char* value = std::getenv(name.c_str());
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name.c_str());
    }
  }
  ~ClearedEnv() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(names_[i].c_str());
      }
    }
  }
  ClearedEnv(const ClearedEnv&) = delete;
  ClearedEnv& operator=(const ClearedEnv&) = delete;

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace corvane::test
