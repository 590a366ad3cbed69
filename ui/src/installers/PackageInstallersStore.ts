// The package managers as the installer pages show them, keyed by manager:
// detection, one install at a time with its output, and the wait for an install
// that goes on in a terminal window. The page of every manager and the guide of
// one (Homebrew) differ only in the few points of `InstallerPageKind`.
import { makeAutoObservable, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import type { PackageManagerInstallOutputEvent, PackageManagerStatus } from "@/platform/types";
import { beginWork } from "@/window/workInProgress";
import {
  InstallOutputSubscription,
  PollingWait,
  TERMINAL_OPENED_TEXT,
  TERMINAL_OPENED_TITLE,
  defaultInstallerDeps,
  eventError,
  statusRows,
  type InstallerDeps,
  type ToastRequest,
} from "./installerDeps";

/** What differs between the page of every manager and the guide of one. */
export interface InstallerPageKind {
  /** A failed detection reads as none installed, without a message. */
  quietDetection: boolean;
  /** Only an install that streams its output fills the log; a terminal install shows its toasts. */
  streamedLogOnly: boolean;
  /** An install that ended well counts as installed at once, instead of detecting again. */
  trustsSuccess: boolean;
  /** The toast of an install that ended well. */
  succeeded: ToastRequest;
  /** The toast when an awaited terminal install shows up. */
  found(row: PackageManagerStatus): ToastRequest;
}

/** The page that lists every manager. */
export const EVERY_MANAGER_PAGE: InstallerPageKind = {
  quietDetection: false,
  streamedLogOnly: false,
  trustsSuccess: false,
  succeeded: { title: "Install completed", description: "Refresh to update status." },
  found: (row) => ({ title: "Install completed", description: `${row.label} is now installed.` }),
};

export class PackageInstallersStore {
  managers: PackageManagerStatus[] = [];
  detecting = true;
  /** The manager whose install runs now. */
  installingId: string | null = null;
  log: string[] = [];
  /** The manager awaited after its install was handed to a terminal window. */
  awaitedId: string | null = null;
  /** Managers whose install ended well on a page that trusts that. */
  succeededIds: string[] = [];

  private readonly deps: InstallerDeps;
  private readonly kind: InstallerPageKind;
  private readonly output: InstallOutputSubscription;
  private readonly wait: PollingWait;
  private disposed = false;
  // Ends the install's count as work a restart would lose; held until the core says it ended,
  // even when the page closes meanwhile.
  private endWork: (() => void) | null = null;
  // The same for an install handed to a terminal window, held while it is awaited.
  private endWaitWork: (() => void) | null = null;

  constructor(deps: InstallerDeps = defaultInstallerDeps, kind: InstallerPageKind = EVERY_MANAGER_PAGE) {
    this.deps = deps;
    this.kind = kind;
    this.output = new InstallOutputSubscription(deps);
    this.wait = new PollingWait(
      deps.now,
      () => void this.pollOnce(),
      () => this.endWait(),
    );
    makeAutoObservable<this, "deps" | "kind" | "output" | "wait" | "disposed" | "endWork" | "endWaitWork">(
      this,
      { deps: false, kind: false, output: false, wait: false, disposed: false, endWork: false, endWaitWork: false },
      { autoBind: true },
    );
  }

  /** Detected as installed, or its install ended well here on a page that trusts that. */
  isInstalled(id: string): boolean {
    return this.succeededIds.includes(id) || this.managers.some((m) => m.id === id && m.installed === true);
  }

  get installedCount(): number {
    return this.managers.filter((m) => m.installed === true).length;
  }

  /** The heading of the log box. */
  get logTitle(): string {
    if (this.installingId === null) return "Install log";
    const row = this.managers.find((m) => m.id === this.installingId);
    return `Installing ${row ? row.label : this.installingId}…`;
  }

  get showsLog(): boolean {
    return this.installingId !== null || this.log.length > 0;
  }

  async detect(): Promise<void> {
    this.detecting = true;
    try {
      const answer = await this.deps.detect();
      if (this.disposed) return;
      runInAction(() => {
        this.managers = statusRows(answer);
      });
    } catch (error) {
      if (this.disposed) return;
      if (this.kind.quietDetection) {
        runInAction(() => {
          this.managers = [];
        });
        return;
      }
      console.error("Failed to detect package installers:", error);
      this.deps.toast({ title: "Detection failed", description: errorText(error), variant: "destructive" });
    } finally {
      runInAction(() => {
        this.detecting = false;
      });
    }
  }

  /** Installs a listed manager that has an install command. */
  async install(row: PackageManagerStatus): Promise<void> {
    if (!row.installCommand) return;
    await this.installManager(row.id);
  }

  async installManager(id: string): Promise<void> {
    if (this.installingId !== null || this.disposed) return;
    // Claimed at once, so a second click cannot start another install meanwhile.
    this.installingId = id;
    this.log = [];
    this.endWork?.();
    this.endWork = beginWork();
    try {
      // Registered before the command goes out: a terminal install reports while
      // the command is still being answered.
      await this.output.open(this.onOutput);
      if (this.disposed || this.installingId !== id) {
        this.stopWork();
        this.output.close();
        return;
      }
      await this.deps.runInstall(id);
    } catch (error) {
      this.stopWork();
      if (this.disposed) return;
      runInAction(() => {
        if (this.installingId === id) this.installingId = null;
      });
      this.output.close();
      this.deps.toast({ title: "Failed to start install", description: errorText(error), variant: "destructive" });
    }
  }

  onOutput(event: PackageManagerInstallOutputEvent) {
    if (this.installingId === null || event.managerId !== this.installingId) return;
    if (this.disposed) {
      // The page is gone; only the end of the install is still awaited.
      if (event.done === true) {
        this.stopWork();
        this.output.close();
      }
      return;
    }
    const error = eventError(event);
    const line = typeof event.line === "string" ? event.line : "";
    if (event.done !== true) {
      this.log.push(line);
      return;
    }
    // With `streamedLogOnly` the last line closes a streamed log and a terminal
    // install shows only its toast.
    if (!this.kind.streamedLogOnly || this.log.length > 0) {
      this.log.push(line);
      if (error !== null) this.log.push(`Error: ${error}`);
    }
    const id = this.installingId;
    this.installingId = null;
    this.output.close();
    if (error === null && event.openedInTerminal === true) {
      // The install goes on in the terminal window: it counts as work until it shows up.
      this.endWaitWork?.();
      this.endWaitWork = this.endWork;
      this.endWork = null;
      this.awaitedId = id;
      this.wait.start();
      this.deps.toast({ title: TERMINAL_OPENED_TITLE, description: TERMINAL_OPENED_TEXT });
      return;
    }
    this.stopWork();
    if (error !== null) {
      this.deps.toast({ title: "Install failed", description: error, variant: "destructive" });
    } else {
      this.deps.toast(this.kind.succeeded);
      if (this.kind.trustsSuccess) this.succeededIds.push(id);
      else void this.detect();
    }
  }

  /** One quiet detection while a terminal install is awaited. */
  async pollOnce(): Promise<void> {
    let answer: PackageManagerStatus[];
    try {
      answer = statusRows(await this.deps.detect());
    } catch {
      return;
    }
    if (!this.disposed) {
      runInAction(() => {
        this.managers = answer;
      });
    }
    const awaited = this.awaitedId;
    const row = answer.find((m) => m.id === awaited);
    if (awaited === null || !row || row.installed !== true || !this.wait.running) return;
    this.endWait();
    if (!this.disposed) this.deps.toast(this.kind.found(row));
  }

  async copyCommand(row: PackageManagerStatus): Promise<void> {
    if (!row.installCommand) return;
    try {
      await this.deps.copyText(row.installCommand);
      this.deps.toast({ title: "Copied to clipboard" });
    } catch {
      this.deps.toast({ title: "Failed to copy", variant: "destructive" });
    }
  }

  async openInstallPage(row: PackageManagerStatus): Promise<void> {
    try {
      await this.deps.openInstallUrl(row.installUrl);
    } catch (error) {
      console.error("Failed to open URL:", error);
      this.deps.toast({ title: "Failed to open", description: errorText(error), variant: "destructive" });
    }
  }

  /** The page is shown: runs the first detection. */
  open() {
    this.disposed = false;
    void this.detect();
  }

  private stopWork() {
    this.endWork?.();
    this.endWork = null;
  }

  private endWait() {
    this.wait.stop();
    this.awaitedId = null;
    this.endWaitWork?.();
    this.endWaitWork = null;
  }

  /**
   * The page closed: no more toasts or changes; a running install is still followed to its
   * end, and a terminal install awaited until it shows up or the wait ends, so that either
   * counts as work until then.
   */
  dispose() {
    this.disposed = true;
    if (this.endWork === null) this.output.close();
  }
}
