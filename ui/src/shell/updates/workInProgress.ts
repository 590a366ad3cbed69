// Whether restarting the program now would lose work of this window: unsaved editor text, a
// model run, an install, a workflow run, a tool run or a chat answer still coming.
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

const begun = new Set<symbol>();

/**
 * Counts a piece of work as unfinished until the returned function is called (once is enough;
 * later calls do nothing).
 */
export function beginWork(): () => void {
  const mark = Symbol("work");
  begun.add(mark);
  return () => {
    begun.delete(mark);
  };
}

/** Counts `work` as unfinished until it settles, and answers what it answers. */
export async function whileWorking<T>(work: () => Promise<T>): Promise<T> {
  const end = beginWork();
  try {
    return await work();
  } finally {
    end();
  }
}

/** Reads the window's stores: a store with nothing started holds no work. */
export async function workInProgress(): Promise<boolean> {
  return (
    fileModeStore.hasUnsavedChanges ||
    installProgressStore.installingCount > 0 ||
    modelRunsStore.runningCount > 0 ||
    cliRunStore.activeRunId !== null ||
    begun.size > 0 ||
    [...sources].some((busy) => busy())
  );
}
