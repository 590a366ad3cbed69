// libFuzzer target for the workflow readers: any text either fails with a
// message or gives a document whose YAML form reads back to the same text.
#include "services/workflows/workflow_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace corvane::workflows;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// A document read from any form must be written, read back and written
// again to the same text.
void check_round_trip(const WorkflowDocument& doc) {
  auto first = workflow_document_to_yaml(doc);
  if (!first) fail("writing a read document failed", first.error());
  auto again = workflow_document_from_yaml(*first);
  if (!again) fail("a written document does not read back", *first + "\n" + again.error());
  auto second = workflow_document_to_yaml(*again);
  if (!second || *second != *first) fail("a written document changed on reading", *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = workflow_document_from_yaml(text)) check_round_trip(*doc);
  if (auto doc = workflow_document_from_json(text)) check_round_trip(*doc);
  return 0;
}
