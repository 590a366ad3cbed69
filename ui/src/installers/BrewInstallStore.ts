// State of the Homebrew page: whether Homebrew is there, its install and the wait
// for an install that goes on in a terminal window.
import { makeAutoObservable, runInAction } from "mobx";
import { errorText } from "@/lib/format";
import type { PackageManagerInstallOutputEvent } from "@/platform/types";
import {
  InstallOutputSubscription,
  PollingWait,
  TERMINAL_OPENED_TEXT,
  TERMINAL_OPENED_TITLE,
  defaultInstallerDeps,
  eventError,
  statusRows,
  type InstallerDeps,
} from "./installerDeps";

export const HOMEBREW_ID = "homebrew";

const INSTALLED_TITLE = "Homebrew installed";
const INSTALLED_TEXT = "Restart the app or terminal to use it.";

export class BrewInstallStore {
  installed = false;
  checking = true;
  installing = false;
  /** Waiting for an install handed to a terminal window. */
  waiting = false;
  /**
   * Output of an install that runs without a terminal window (the core streams it
   * when no terminal emulator is found). Stays empty for a terminal install.
   */
  log: string[] = [];

  private readonly deps: InstallerDeps;
  private readonly output: InstallOutputSubscription;
  private readonly wait: PollingWait;
  private disposed = false;

  constructor(deps: InstallerDeps = defaultInstallerDeps) {
    this.deps = deps;
    this.output = new InstallOutputSubscription(deps);
    this.wait = new PollingWait(
      deps.now,
      () => void this.pollOnce(),
      () => this.endWait(),
    );
    makeAutoObservable<this, "deps" | "output" | "wait" | "disposed">(
      this,
      { deps: false, output: false, wait: false, disposed: false },
      { autoBind: true },
    );
  }

  private async homebrewInstalled(): Promise<boolean> {
    const rows = statusRows(await this.deps.detect());
    return rows.find((m) => m.id === HOMEBREW_ID)?.installed === true;
  }

  /** A failed check counts as not installed, without a message. */
  async check(): Promise<void> {
    this.checking = true;
    let installed = false;
    try {
      installed = await this.homebrewInstalled();
    } catch {
      installed = false;
    }
    if (this.disposed) return;
    runInAction(() => {
      this.installed = installed;
      this.checking = false;
    });
  }

  async install(): Promise<void> {
    if (this.installing || this.disposed) return;
    this.installing = true;
    this.log = [];
    try {
      await this.output.open(this.onOutput);
      if (this.disposed || !this.installing) return;
      await this.deps.runInstall(HOMEBREW_ID);
    } catch (error) {
      if (this.disposed) return;
      runInAction(() => {
        this.installing = false;
      });
      this.output.close();
      this.deps.toast({ title: "Failed to start install", description: errorText(error), variant: "destructive" });
    }
  }

  onOutput(event: PackageManagerInstallOutputEvent) {
    if (this.disposed || !this.installing || event.managerId !== HOMEBREW_ID) return;
    const error = eventError(event);
    const line = typeof event.line === "string" ? event.line : "";
    if (event.done !== true) {
      this.log.push(line);
      return;
    }
    // The last line closes a streamed log; a terminal install shows only its toast.
    if (this.log.length > 0) {
      this.log.push(line);
      if (error !== null) this.log.push(`Error: ${error}`);
    }
    this.installing = false;
    this.output.close();
    if (error !== null) {
      this.deps.toast({ title: "Install failed", description: error, variant: "destructive" });
    } else if (event.openedInTerminal === true) {
      this.waiting = true;
      this.wait.start();
      this.deps.toast({ title: TERMINAL_OPENED_TITLE, description: TERMINAL_OPENED_TEXT });
    } else {
      this.installed = true;
      this.deps.toast({ title: INSTALLED_TITLE, description: INSTALLED_TEXT });
    }
  }

  /** One quiet detection while a terminal install is awaited. */
  async pollOnce(): Promise<void> {
    let installed: boolean;
    try {
      installed = await this.homebrewInstalled();
    } catch {
      return;
    }
    if (this.disposed || !installed || !this.wait.running) return;
    runInAction(() => {
      this.installed = true;
      this.endWait();
    });
    this.deps.toast({ title: INSTALLED_TITLE, description: INSTALLED_TEXT });
  }

  /** The page is shown: runs the first check. */
  open() {
    this.disposed = false;
    void this.check();
  }

  private endWait() {
    this.wait.stop();
    this.waiting = false;
  }

  dispose() {
    this.disposed = true;
    this.output.close();
    this.wait.stop();
  }
}
