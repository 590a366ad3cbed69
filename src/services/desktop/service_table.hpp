// The operations the shell's own services offer the pages, with the argument
// keys each reads.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

namespace corvane::desktop {

struct ServiceOperation {
  std::string_view service;                      // "fs", "dialog", "updater", ...
  std::string_view operation;                    // "read_text_file", "open", "check", ...
  std::initializer_list<std::string_view> keys;  // every argument key it reads
};

// Every operation the shell serves, each listed once. The shell registers
// only these and reads only their keys; `corvane-invoke --services-table`
// prints the table for the page's tests.
std::span<const ServiceOperation> service_table();

// The table's entry of `service`.`operation`; null when the shell does not
// serve it.
const ServiceOperation* find_service_operation(std::string_view service,
                                               std::string_view operation);

// Whether `service`.`operation` reads the argument `key`.
bool reads_key(std::string_view service, std::string_view operation, std::string_view key);

}  // namespace corvane::desktop
