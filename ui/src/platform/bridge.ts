// The only code that talks to the desktop shell. Everything else imports from
// here, so it can run (and be tested) outside the shell.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}
export type UnlistenFn = () => void;

interface Bridge {
  label: string;
  insideShell: boolean;
  fileBase: string;
  /** The chat server's address as configured for the program, or null. */
  chatServerUrl?: string | null;
  /** The program is driven by WebDriver (end-to-end tests). */
  automation?: boolean;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  service(service: string, operation: string, args?: unknown): Promise<unknown>;
  listen(event: string, fn: (e: ShellEvent<unknown>) => void): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __CORVANE__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = window.__CORVANE__;
  if (!b) throw new Error("not running inside the desktop shell");
  return b;
}

export function isInsideShell(): boolean {
  return window.__CORVANE__?.insideShell === true;
}

/** The chat server's address the program was configured with, or null. */
export function configuredChatServerUrl(): string | null {
  const url = window.__CORVANE__?.chatServerUrl;
  return typeof url === "string" && url.trim() !== "" ? url : null;
}

export function isAutomation(): boolean {
  return window.__CORVANE__?.automation === true;
}

/** The window's label as the shell named it, or "default" outside the shell. */
export function windowLabel(): string {
  const label = window.__CORVANE__?.label;
  return typeof label === "string" ? label : "default";
}

/** Calls a core command; rejects with the command's error text unchanged. */
export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(cmd, args ?? {})) as T;
}

/** Calls one of the shell's own services (file system, dialogs, ...). */
export async function callService<T>(service: string, operation: string, args?: unknown): Promise<T> {
  return (await bridge().service(service, operation, args ?? {})) as T;
}

/** Subscribes to a core event; resolves to the function that ends it. */
export async function listen<T>(event: string, fn: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen(event, fn as (e: ShellEvent<unknown>) => void);
}

/** The address prefix of local files (see `convertFileSrc`), or null outside the shell. */
export function localFileBase(): string | null {
  const base = window.__CORVANE__?.fileBase;
  return typeof base === "string" && base !== "" ? base : null;
}

/** An address the page can load (image, media, PDF source) for a local file. */
export function convertFileSrc(path: string): string {
  const encoded = path
    .split("/")
    .map((part) => encodeURIComponent(part))
    .join("/");
  return `${bridge().fileBase}${encoded.startsWith("/") ? "" : "/"}${encoded}`;
}
