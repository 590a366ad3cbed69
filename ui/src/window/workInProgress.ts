// The work of this window's screens that a restart would lose: pieces of work begun and not
// yet ended, and the sources screens add (a chat answer still coming).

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

/** Whether a begun piece of work or an added source is still under way. */
export function screenWorkInProgress(): boolean {
  return begun.size > 0 || [...sources].some((busy) => busy());
}
