// The shell's updater service: checking the update feed, downloading and installing a
// verified package, and the question the shell asks every page before it restarts.
import { callService, listen } from "./bridge";

/** An update the feed offers for this system. */
export interface Update {
  /** Identifies the update in later calls. */
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

/** Progress of a download: its start (with the length when known), each chunk, its end. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface InstallResult {
  /** Labels of the windows whose pages have work a restart now would lose. */
  workInProgress: string[];
}

export interface CheckOptions {
  /** Milliseconds before the check fails. */
  timeout?: number;
  headers?: Record<string, string>;
}

/** Whether the program has an update feed and a key to check packages with. */
export async function updaterConfigured(): Promise<boolean> {
  const answer = await callService<{ configured?: unknown } | null>("updater", "check", { probe: true });
  return answer?.configured === true;
}

/** Asks the feed; null when no newer version is offered. */
export function checkForUpdate(options: CheckOptions = {}): Promise<Update | null> {
  return callService<Update | null>("updater", "check", options);
}

function newChannel(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** Runs one updater operation while its download events reach `onEvent`. */
async function withDownloadEvents<T>(
  operation: string,
  update: Update,
  onEvent: ((event: DownloadEvent) => void) | undefined,
): Promise<T> {
  if (!onEvent) return callService<T>("updater", operation, { rid: update.rid });
  const channel = newChannel();
  const unlisten = await listen<DownloadEvent>(`corvane://updater/${channel}`, (e) => onEvent(e.payload));
  try {
    return await callService<T>("updater", operation, { rid: update.rid, channel });
  } finally {
    unlisten();
  }
}

function installResult(answer: unknown): InstallResult {
  const labels = (answer as { workInProgress?: unknown } | null)?.workInProgress;
  return {
    workInProgress: Array.isArray(labels) ? labels.filter((l): l is string => typeof l === "string") : [],
  };
}

/** Downloads the update's package; the shell keeps it once its signature verifies. */
export function downloadUpdate(update: Update, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  return withDownloadEvents<void>("download", update, onEvent);
}

/** Installs a package downloaded before. */
export async function installUpdate(update: Update): Promise<InstallResult> {
  return installResult(await callService("updater", "install", { rid: update.rid }));
}

export async function downloadAndInstallUpdate(
  update: Update,
  onEvent?: (event: DownloadEvent) => void,
): Promise<InstallResult> {
  return installResult(await withDownloadEvents<unknown>("download_and_install", update, onEvent));
}

// The shell calls this function of every page before a restart after an update.
const WORK_QUERY = "__corvaneWorkInProgress";

/**
 * Answers the shell's question whether a restart now would lose work in this page.
 * Returns the function that stops answering.
 */
export function answerWorkQueries(ask: () => boolean | Promise<boolean>): () => void {
  const answer = async () => (await ask()) === true;
  Object.defineProperty(window, WORK_QUERY, { value: answer, configurable: true, writable: false });
  return () => {
    if ((window as unknown as Record<string, unknown>)[WORK_QUERY] === answer) {
      delete (window as unknown as Record<string, unknown>)[WORK_QUERY];
    }
  };
}
