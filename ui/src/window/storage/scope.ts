// The window's storage scope: every key the interface keeps in browser storage
// carries the window's label, since all windows share one storage.

let windowStorageScope = "default";

/** Trims the label and replaces every character outside [A-Za-z0-9_-] by "_". */
export function sanitizeWindowLabel(label: string): string {
  const trimmed = label.trim();
  // Iterate by code point so a character outside the BMP becomes one "_".
  const out = Array.from(trimmed, (ch) => (/^[A-Za-z0-9_-]$/.test(ch) ? ch : "_")).join("");
  return out === "" ? "default" : out;
}

export function getWindowStorageScope(): string {
  return windowStorageScope;
}

/** Fixed once at start, before the modules that compute scoped keys load. */
export function setWindowStorageScope(label: string): void {
  windowStorageScope = sanitizeWindowLabel(label);
}

export function scopedStorageKey(key: string): string {
  return `${key}::${windowStorageScope}`;
}

function storage(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStorage(key: string, kind: "local" | "session" = "local"): string | null {
  try {
    return storage(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string, kind: "local" | "session" = "local"): void {
  try {
    storage(kind)?.setItem(key, value);
  } catch {
    // A failing storage is ignored: the in-memory value stands.
  }
}

export function removeStorage(key: string, kind: "local" | "session" = "local"): void {
  try {
    storage(kind)?.removeItem(key);
  } catch {
    // ignored
  }
}

/**
 * Reads a scoped key of local storage. In the main window an older unscoped
 * value is moved under the scoped key the first time (`hasValue` says what
 * counts as a value; `normalize` is applied to a migrated value).
 */
export function readScopedWithMigration(
  key: string,
  hasValue: (v: string) => boolean = (v) => v !== "",
  normalize: (v: string) => string = (v) => v,
): string | null {
  const scoped = scopedStorageKey(key);
  const current = readStorage(scoped);
  if (current !== null && hasValue(current)) return current;
  if (getWindowStorageScope() !== "main") return current;
  const legacy = readStorage(key);
  if (legacy === null || !hasValue(legacy)) return current;
  const value = normalize(legacy);
  writeStorage(scoped, value);
  removeStorage(key);
  return value;
}

/** A scoped key of local storage read as a JSON object (with the main window's migration), or null. */
export function readScopedJsonObject(key: string): Record<string, unknown> | null {
  const raw = readScopedWithMigration(key);
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}
