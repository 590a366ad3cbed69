// What the selection view shows of a file: the text preview, the folder grid and file facts.

export const PREVIEW_MAX_UNITS = 800;
export const PREVIEW_MAX_LINES = 12;
export const FOLDER_GRID_CAP = 20;

/** The first 800 code units cut after the 12th line; "…" on a line of its own when the text is longer. */
export function previewCut(text: string): string {
  const head = text.slice(0, PREVIEW_MAX_UNITS).split("\n").slice(0, PREVIEW_MAX_LINES).join("\n");
  return text.length > PREVIEW_MAX_UNITS ? `${head}\n…` : head;
}

/** A folder's first entries and the count of the rest. */
export function folderGrid<T>(entries: readonly T[], cap = FOLDER_GRID_CAP): { shown: T[]; more: number } {
  return { shown: entries.slice(0, cap), more: Math.max(0, entries.length - cap) };
}

/** "1h 2m 5s", "1h 0s", "59s": whole units, hours and minutes only when above zero. */
export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return [h > 0 ? `${h}h` : null, m > 0 ? `${m}m` : null, `${s}s`].filter(Boolean).join(" ");
}

function gcd(a: number, b: number): number {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}

/** "16:9" for 1920 × 1080; null for a size without both sides. */
export function aspectRatio(width: number, height: number): string | null {
  if (!(width > 0 && height > 0) || !Number.isInteger(width) || !Number.isInteger(height)) return null;
  const d = gcd(width, height);
  return `${width / d}:${height / d}`;
}

export interface TextStats {
  lines: number;
  characters: number;
}

export function textStats(text: string): TextStats {
  return { lines: text.split("\n").length, characters: text.length };
}
