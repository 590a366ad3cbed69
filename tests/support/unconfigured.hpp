#pragma once

// Takes the catalog service away for a test. A build may compile a catalog
// URL in; such a build cannot be tested without a catalog.

#include "common/env.hpp"
#include "services/service_config.hpp"

namespace corvane::test {

// Blanks CATALOG_API_BASE_URL for this process; true when the catalog then
// counts as not configured.
inline bool leave_catalog_unconfigured() {
  env::set("CATALOG_API_BASE_URL", "");
  return !service_config::catalog_api_base_url();
}

}  // namespace corvane::test
