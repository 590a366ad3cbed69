// Whether restarting the program now would lose work of this window: unsaved editor text, a
// model run, an install, a workflow run, a tool run or a chat answer still coming.
import { cliRunStore } from "@/chat/CliRunStore";
import { fileModeStore } from "@/files/FileModeStore";
import { installProgressStore } from "@/models/InstallProgressStore";
import { modelRunsStore } from "@/models/ModelRunsStore";
import { screenWorkInProgress } from "@/window/workInProgress";

/** Reads the window's stores: a store with nothing started holds no work. */
export async function workInProgress(): Promise<boolean> {
  return (
    fileModeStore.hasUnsavedChanges ||
    installProgressStore.installingCount > 0 ||
    modelRunsStore.runningCount > 0 ||
    cliRunStore.activeRunId !== null ||
    screenWorkInProgress()
  );
}
