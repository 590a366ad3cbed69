// A stand-in for the core, the clipboard and the toasts in the installer stores' tests.
import { vi } from "vitest";
import type { PackageManagerInstallOutputEvent, PackageManagerStatus } from "@/platform/types";
import type { InstallerDeps } from "./installerDeps";

export function managerRow(
  id: string,
  installed = false,
  over: Partial<PackageManagerStatus> = {},
): PackageManagerStatus {
  const label = id === "homebrew" ? "Homebrew" : id === "python" ? "Python" : id;
  return {
    id,
    label,
    license: "L",
    gplResponsibility: label,
    installed,
    installUrl: `https://example.test/${id}`,
    installCommand: `install ${id}`,
    estimatedInstall: "1 min",
    ...over,
  };
}

export function outputEvent(
  managerId: string,
  line: string,
  over: Partial<PackageManagerInstallOutputEvent> = {},
): PackageManagerInstallOutputEvent {
  return { managerId, line, done: false, error: null, openedInTerminal: false, ...over };
}

export function fakeInstallerDeps(rows: PackageManagerStatus[] = [managerRow("homebrew"), managerRow("python")]) {
  let handler: ((event: PackageManagerInstallOutputEvent) => void) | null = null;
  const state = { rows };
  const deps = {
    detect: vi.fn(async () => state.rows.map((r) => ({ ...r }))),
    runInstall: vi.fn(async (_id: string) => {}),
    openInstallUrl: vi.fn(async (_url: string) => {}),
    subscribe: vi.fn(async (h: (event: PackageManagerInstallOutputEvent) => void) => {
      handler = h;
      return () => {
        if (handler === h) handler = null;
      };
    }),
    copyText: vi.fn(async (_text: string) => {}),
    toast: vi.fn(),
    now: () => Date.now(),
  } satisfies InstallerDeps;
  return {
    deps,
    state,
    /** Sends an event as the core does, to the page's subscription if it holds one. */
    emit: (event: PackageManagerInstallOutputEvent) => handler?.(event),
    get subscribed() {
      return handler !== null;
    },
    /** Titles of the toasts shown so far. */
    toasts: () => deps.toast.mock.calls.map(([t]) => t),
  };
}
