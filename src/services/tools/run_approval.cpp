// The sandbox of approved runs kept confined.
#include "services/tools/run_approval.hpp"

namespace corvane::tools {

sandbox::Boundary boundary_for(const RunBoundary& place, const RunApproval& approval) {
  sandbox::Boundary boundary = place.boundary();
  boundary.also_writable.insert(boundary.also_writable.end(), approval.also_writable.begin(),
                                approval.also_writable.end());
  return boundary;
}

void note_confinement(ChildOutput& output, bool approved) {
  note_confinement(output);
  // In the namespace sandbox a link to a place out of its sight (the
  // system's /tmp, say) looks dangling, and writing through it is refused.
  if (output.exit_code != 0 && !output.stderr_text.ends_with(kConfinedNote) &&
      output.stderr_text.find("dangling symlink") != std::string::npos) {
    if (!output.stderr_text.ends_with('\n')) output.stderr_text += '\n';
    output.stderr_text += kConfinedNote;
  }
  if (!approved || !output.stderr_text.ends_with(kConfinedNote)) return;
  output.stderr_text.replace(output.stderr_text.size() - kConfinedNote.size(), kConfinedNote.size(),
                             kApprovedConfinedNote);
}

}  // namespace corvane::tools
