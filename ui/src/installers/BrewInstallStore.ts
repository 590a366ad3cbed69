// State of the Homebrew page: the installers' store kept to Homebrew, with the
// guide's texts, its quiet check and its log of a streamed install only.
import { defaultInstallerDeps, type InstallerDeps } from "./installerDeps";
import { PackageInstallersStore, type InstallerPageKind } from "./PackageInstallersStore";

export const HOMEBREW_ID = "homebrew";

const INSTALLED = { title: "Homebrew installed", description: "Restart the app or terminal to use it." };

const HOMEBREW_GUIDE: InstallerPageKind = {
  quietDetection: true,
  streamedLogOnly: true,
  trustsSuccess: true,
  succeeded: INSTALLED,
  found: () => INSTALLED,
};

export class BrewInstallStore {
  private readonly installs: PackageInstallersStore;

  constructor(deps: InstallerDeps = defaultInstallerDeps) {
    this.installs = new PackageInstallersStore(deps, HOMEBREW_GUIDE);
  }

  get installed(): boolean {
    return this.installs.isInstalled(HOMEBREW_ID);
  }

  get checking(): boolean {
    return this.installs.detecting;
  }

  get installing(): boolean {
    return this.installs.installingId === HOMEBREW_ID;
  }

  /** Waiting for an install handed to a terminal window. */
  get waiting(): boolean {
    return this.installs.awaitedId === HOMEBREW_ID;
  }

  /**
   * Output of an install that runs without a terminal window (the core streams it
   * when no terminal emulator is found). Stays empty for a terminal install.
   */
  get log(): string[] {
    return this.installs.log;
  }

  /** A failed check counts as not installed, without a message. */
  check(): Promise<void> {
    return this.installs.detect();
  }

  install(): Promise<void> {
    return this.installs.installManager(HOMEBREW_ID);
  }

  /** The page is shown: runs the first check. */
  open() {
    this.installs.open();
  }

  dispose() {
    this.installs.dispose();
  }
}
