// How a tool run was approved, and so how it runs.
#pragma once

#include "services/tools/child_run.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools {

// How the user let a tool run through, and where it may change files.
struct RunApproval {
  // The user approved what runs: nothing of it is checked for approval, and
  // no deletion guard stands behind its Python.
  bool approved = false;
  // An approved run kept in the sandbox all the same, as a workflow's steps
  // are: the user approved the steps shown, not where a link in the project
  // may lead. Runs nobody approved are always confined.
  bool confined = false;
  // Folders a confined run may change beside the project (a workflow's output
  // folder).
  std::vector<std::string> also_writable{};

  // Where the machine has no sandbox, an approved run goes unconfined (runs
  // nobody approved ask first there).
  bool runs_confined() const {
    return !approved || (confined && sandbox::mode() != sandbox::Mode::kNone);
  }
};

// The line added to the errors of an approved run kept in the sandbox that
// failed on a refusal of the system.
inline constexpr std::string_view kApprovedConfinedNote =
    "Approved workflow steps still run in a sandbox that keeps their changes inside the project "
    "folder and the workflow's output folder; what this step tried elsewhere, also through a "
    "symbolic link, was refused.";

// The boundary of a confined run: that of `place`, with the approval's
// further folders writable.
sandbox::Boundary boundary_for(const RunBoundary& place, const RunApproval& approval);

// Adds the note that fits the run (`kApprovedConfinedNote` when it was
// `approved`, else `kConfinedNote`) to the errors of a confined run that
// failed on a refusal the sandbox gives, or on a link that leads out of its
// sight.
void note_confinement(ChildOutput& output, bool approved);

}  // namespace corvane::tools
