// Whether restarting the program now would lose work of this window: unsaved editor text, a
// model run, an install, a tool run or a chat answer still coming.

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

/**
 * Reads the window's stores. They are loaded here when no screen has loaded them yet: a store
 * that was never used holds no work.
 */
export async function workInProgress(): Promise<boolean> {
  const [files, installs, runs, tools] = await Promise.all([
    import("@/files/FileModeStore"),
    import("@/models/InstallProgressStore"),
    import("@/models/ModelRunsStore"),
    import("@/chat/CliRunStore"),
  ]);
  return (
    files.fileModeStore.hasUnsavedChanges ||
    installs.installProgressStore.installingCount > 0 ||
    runs.modelRunsStore.runningCount > 0 ||
    tools.cliRunStore.activeRunId !== null ||
    [...sources].some((busy) => busy())
  );
}
