// The main window's update schedule and the state of one update cycle: check the feed, download
// the newer version with its progress, install it and restart, unless a restart would lose work.
import { makeObservable, observable, runInAction } from "mobx";
import type { DownloadEvent, InstallResult, Update } from "@/platform/updates";

export type UpdateState = "idle" | "checking" | "downloading" | "installing" | "installed";

export const FIRST_CHECK_DELAY_MS = 8_000;
export const CHECK_INTERVAL_MS = 86_400_000;
export const CHECK_TIMEOUT_MS = 60_000;

export const CHECKING_TEXT = "Checking for updates…";
export const INSTALLING_TEXT = "Installing update…";
export const RESTART_PENDING_TEXT = "Update installed. Restart to finish.";

export function downloadingText(version: string, received: number, total: number | null): string {
  const base = `Downloading Corvane ${version}…`;
  if (total === null || !(total > 0)) return base;
  return `${base} ${Math.min(100, Math.round((received / total) * 100))}%`;
}

/** What the store needs of the shell; the real ones come from the platform module. */
export interface UpdaterDeps {
  /** Whether this page may run the schedule: inside the shell, in the window `main`. */
  isUpdatingWindow(): boolean;
  configured(): Promise<boolean>;
  check(timeoutMs: number): Promise<Update | null>;
  download(update: Update, onEvent: (event: DownloadEvent) => void): Promise<void>;
  install(update: Update): Promise<InstallResult>;
  relaunch(): Promise<void>;
}

export class UpdateStore {
  state: UpdateState = "idle";
  message = "";

  private running = false;
  /** Changes at every start and stop; a cycle of an older generation is abandoned. */
  private generation = 0;
  private firstTimer: ReturnType<typeof setTimeout> | null = null;
  private repeatTimer: ReturnType<typeof setInterval> | null = null;
  private configuredAnswer: Promise<boolean> | null = null;

  constructor(private readonly deps: UpdaterDeps) {
    makeObservable(this, { state: observable, message: observable });
  }

  get visible(): boolean {
    return this.state !== "idle" && this.message !== "";
  }

  /** Starts the schedule: a cycle 8 s from now, then one every 24 hours. */
  start() {
    this.stop();
    if (!this.deps.isUpdatingWindow()) return;
    const generation = ++this.generation;
    // Asked once per page; without a feed nothing is ever checked or shown.
    this.configuredAnswer ??= this.deps.configured().catch(() => false);
    this.firstTimer = setTimeout(() => {
      this.firstTimer = null;
      this.repeatTimer = setInterval(() => void this.runCycle(generation), CHECK_INTERVAL_MS);
      void this.runCycle(generation);
    }, FIRST_CHECK_DELAY_MS);
  }

  /**
   * Ends the schedule. A running cycle goes no further than its check, or finishes its install
   * without restarting.
   */
  stop() {
    this.generation++;
    if (this.firstTimer !== null) clearTimeout(this.firstTimer);
    if (this.repeatTimer !== null) clearInterval(this.repeatTimer);
    this.firstTimer = null;
    this.repeatTimer = null;
  }

  /** The user's Restart, after an install that waited for work in progress. */
  async restartNow(): Promise<void> {
    if (this.state !== "installed") return;
    try {
      await this.deps.relaunch();
    } catch {
      // The restart failed; the new version runs at the next start.
    }
  }

  private show(state: UpdateState, message: string) {
    runInAction(() => {
      this.state = state;
      this.message = message;
    });
  }

  private async runCycle(generation: number): Promise<void> {
    // One cycle at a time; an installed update only waits for its restart.
    if (this.running || this.state === "installed") return;
    this.running = true;
    const abandoned = () => generation !== this.generation;
    try {
      if (!(await (this.configuredAnswer ?? Promise.resolve(false))) || abandoned()) return;
      this.show("checking", CHECKING_TEXT);
      const update = await this.deps.check(CHECK_TIMEOUT_MS);
      if (abandoned()) return;
      if (update === null) {
        this.show("idle", "");
        return;
      }
      this.show("downloading", downloadingText(update.version, 0, null));
      let total: number | null = null;
      let received = 0;
      await this.deps.download(update, (e) => {
        if (e.event === "Started") {
          total = typeof e.data.contentLength === "number" ? e.data.contentLength : null;
        } else if (e.event === "Progress") {
          received += e.data.chunkLength;
          if (total !== null && total > 0 && !abandoned()) {
            this.show("downloading", downloadingText(update.version, received, total));
          }
        }
      });
      if (!abandoned()) this.show("installing", INSTALLING_TEXT);
      const installed = await this.deps.install(update);
      if (abandoned()) return;
      if (installed.workInProgress.length > 0) {
        this.show("installed", RESTART_PENDING_TEXT);
        return;
      }
      await this.deps.relaunch();
      // A restart that returns did not happen.
      if (!abandoned()) this.show("idle", "");
    } catch {
      if (!abandoned()) this.show("idle", "");
    } finally {
      this.running = false;
    }
  }
}
