// What the installer pages need of the core, the clipboard and the toasts, and the
// wait that follows an install going on in a terminal window.
import { packageManagersDetect, packageManagersOpenInstallUrl, packageManagersRunInstall } from "@/platform/commands";
import { onPackageManagerInstallOutput } from "@/platform/events";
import type { PackageManagerInstallOutputEvent, PackageManagerStatus } from "@/platform/types";
import { toast } from "@/window/toast/use-toast";

/** Detection is asked again this often while a terminal install is awaited. */
export const POLL_INTERVAL_MS = 5_000;
/** A terminal install not seen within this time is no longer awaited. */
export const WAIT_LIMIT_MS = 900_000;

export const TERMINAL_OPENED_TITLE = "Terminal opened";
export const TERMINAL_OPENED_TEXT = "Enter your password when prompted. Status will update automatically when done.";

export interface ToastRequest {
  title: string;
  description?: string;
  variant?: "default" | "destructive";
}

export interface InstallerDeps {
  detect(): Promise<PackageManagerStatus[]>;
  runInstall(managerId: string): Promise<void>;
  openInstallUrl(url: string): Promise<void>;
  /** Resolves to the function that ends the subscription. */
  subscribe(handler: (event: PackageManagerInstallOutputEvent) => void): Promise<() => void>;
  copyText(text: string): Promise<void>;
  toast(request: ToastRequest): void;
  now(): number;
}

export const defaultInstallerDeps: InstallerDeps = {
  detect: packageManagersDetect,
  runInstall: packageManagersRunInstall,
  openInstallUrl: packageManagersOpenInstallUrl,
  subscribe: onPackageManagerInstallOutput,
  copyText: (text) => navigator.clipboard.writeText(text),
  toast: (request) => {
    toast(request);
  },
  now: () => Date.now(),
};

/** An event's error, when it carries one. */
export function eventError(event: PackageManagerInstallOutputEvent): string | null {
  return typeof event.error === "string" && event.error !== "" ? event.error : null;
}

/** The rows of a detection answer; anything else reads as none. */
export function statusRows(answer: unknown): PackageManagerStatus[] {
  return Array.isArray(answer) ? (answer as PackageManagerStatus[]) : [];
}

/**
 * Calls `tick` every 5 s until stopped; ends by itself, calling `onExpire`, at the
 * first tick more than 15 minutes after it started.
 */
export class PollingWait {
  private timer: ReturnType<typeof setInterval> | null = null;
  private startedAt = 0;

  constructor(
    private readonly now: () => number,
    private readonly tick: () => void,
    private readonly onExpire: () => void,
  ) {}

  get running(): boolean {
    return this.timer !== null;
  }

  start() {
    this.stop();
    this.startedAt = this.now();
    this.timer = setInterval(() => {
      if (this.now() - this.startedAt > WAIT_LIMIT_MS) {
        this.stop();
        this.onExpire();
        return;
      }
      this.tick();
    }, POLL_INTERVAL_MS);
  }

  stop() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

/**
 * One subscription to the install output, made before an install starts. Events are
 * passed on only while it is held; closing it before the subscription is confirmed
 * ends it as soon as it is.
 */
export class InstallOutputSubscription {
  // The current opening; events and confirmations of an earlier one are dropped.
  private current: object | null = null;
  private unlisten: (() => void) | null = null;

  constructor(private readonly deps: Pick<InstallerDeps, "subscribe">) {}

  /** Rejects when the subscription cannot be made. */
  async open(handler: (event: PackageManagerInstallOutputEvent) => void): Promise<void> {
    this.close();
    const mine = {};
    this.current = mine;
    let unlisten: () => void;
    try {
      unlisten = await this.deps.subscribe((event) => {
        if (this.current === mine) handler(event);
      });
    } catch (error) {
      if (this.current === mine) this.current = null;
      throw error;
    }
    if (this.current === mine) this.unlisten = unlisten;
    else unlisten();
  }

  close() {
    this.current = null;
    const unlisten = this.unlisten;
    this.unlisten = null;
    unlisten?.();
  }
}
