// The process environment with the settings changed at run time laid over it.
#include "common/env.hpp"

#include <cstdlib>
#include <mutex>

// Lays a mutex-guarded map of run-time settings over the inherited environment. Lookups try the
// map first and fall back to getenv, while a snapshot copies the inherited variables and then
// writes the map over them, so both give a run-time setting precedence.
extern char** environ;

namespace corvane::env {
namespace {

std::mutex g_mutex;
std::map<std::string, std::string, std::less<>> g_overrides;

}  // namespace

std::optional<std::string> get(std::string_view name) {
  {
    std::lock_guard lock(g_mutex);
    if (auto it = g_overrides.find(name); it != g_overrides.end()) return it->second;
  }
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  if (const char* v = std::getenv(key.c_str())) return std::string(v);
  return std::nullopt;
}

void set(std::string name, std::string value) {
  std::lock_guard lock(g_mutex);
  g_overrides.insert_or_assign(std::move(name), std::move(value));
}

std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    // Skips entries without a name, such as "=x", or without "=".
    if (eq == std::string_view::npos || eq == 0) continue;
    // emplace keeps the first of two entries with the same name.
    out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  std::lock_guard lock(g_mutex);
  for (const auto& [k, v] : g_overrides) out.insert_or_assign(k, v);
  return out;
}

void reset_for_tests() {
  std::lock_guard lock(g_mutex);
  g_overrides.clear();
}

}  // namespace corvane::env
