// Whether restarting the program now would lose work of this window: unsaved editor text, a
// model run, an install, a tool run or a chat answer still coming.
import { cliRunStore } from "@/chat/CliRunStore";
import { fileModeStore } from "@/files/FileModeStore";
import { installProgressStore } from "@/models/InstallProgressStore";
import { modelRunsStore } from "@/models/ModelRunsStore";

/** Tells whether something of a screen is still under way. */
export type WorkSource = () => boolean;

const sources = new Set<WorkSource>();

/**
 * Adds a source of work beside the window's stores (a chat view while it streams its answer).
 * Returns the function that removes it.
 */
export function addWorkSource(source: WorkSource): () => void {
  sources.add(source);
  return () => {
    sources.delete(source);
  };
}

/** Reads the window's stores: a store with nothing started holds no work. */
export async function workInProgress(): Promise<boolean> {
  return (
    fileModeStore.hasUnsavedChanges ||
    installProgressStore.installingCount > 0 ||
    modelRunsStore.runningCount > 0 ||
    cliRunStore.activeRunId !== null ||
    [...sources].some((busy) => busy())
  );
}
