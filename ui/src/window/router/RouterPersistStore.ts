// Remembers, per window, the last location of each main section and the
// web view's zoom factor.
import { makeAutoObservable } from "mobx";
import { readScopedJsonObject, scopedStorageKey, writeStorage } from "@/window/storage/scope";

export const SECTION_ROOTS = {
  "file-mode": "/file-mode",
  "session-mode": "/session-mode",
  "models-mode": "/models-mode",
} as const;
export type SectionKey = keyof typeof SECTION_ROOTS;
const SECTION_KEYS = Object.keys(SECTION_ROOTS) as SectionKey[];

export const ROUTER_PERSIST_KEY = "corvane.routerPersist.v1";
export const MIN_ZOOM = 0.2;
export const MAX_ZOOM = 10;
const ZOOM_STEP = 1.1;

/** Whether `path` is the section's root or below it. */
export function belongsToSection(key: SectionKey, path: string): boolean {
  const root = SECTION_ROOTS[key];
  return path === root || path.startsWith(`${root}/`);
}

export function clampZoom(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, value));
}

function defaults(): Record<SectionKey, string> {
  return { ...SECTION_ROOTS };
}

export class RouterPersistStore {
  lastPathByKey: Record<SectionKey, string> = defaults();
  webviewZoomScale = 1;
  private readonly key = scopedStorageKey(ROUTER_PERSIST_KEY);

  constructor() {
    this.load();
    makeAutoObservable(this);
  }

  private load() {
    const record = readScopedJsonObject(ROUTER_PERSIST_KEY);
    if (record === null) return;
    const paths =
      typeof record.lastPathByKey === "object" && record.lastPathByKey !== null
        ? (record.lastPathByKey as Record<string, unknown>)
        : {};
    for (const key of SECTION_KEYS) {
      const value = paths[key];
      this.lastPathByKey[key] = typeof value === "string" && belongsToSection(key, value) ? value : SECTION_ROOTS[key];
    }
    this.webviewZoomScale = clampZoom(record.webviewZoomScale);
  }

  syncPathname(path: string) {
    for (const key of SECTION_KEYS) {
      if (belongsToSection(key, path)) this.lastPathByKey[key] = path;
    }
    this.persist();
  }

  linkFor(key: SectionKey): string {
    const stored = this.lastPathByKey[key];
    return belongsToSection(key, stored) ? stored : SECTION_ROOTS[key];
  }

  setWebviewZoomScale(value: number) {
    this.webviewZoomScale = clampZoom(value);
    this.persist();
  }

  zoomWebviewIn() {
    this.setWebviewZoomScale(this.webviewZoomScale * ZOOM_STEP);
  }

  zoomWebviewOut() {
    this.setWebviewZoomScale(this.webviewZoomScale / ZOOM_STEP);
  }

  resetWebviewZoom() {
    this.setWebviewZoomScale(1);
  }

  persist() {
    const value = {
      lastPathByKey: {
        "file-mode": this.lastPathByKey["file-mode"],
        "session-mode": this.lastPathByKey["session-mode"],
        "models-mode": this.lastPathByKey["models-mode"],
      },
      webviewZoomScale: this.webviewZoomScale,
    };
    writeStorage(this.key, JSON.stringify(value));
  }
}

export const routerPersistStore = new RouterPersistStore();
