// Display texts shared by the screens.

const SIZE_UNITS = ["Bytes", "KB", "MB", "GB"] as const;

/** "0 Bytes", "1000 Bytes", "1.5 KB", "1 MB"; at most two decimals, GB at most. */
export function formatFileSize(bytes: number): string {
  if (bytes === 0) return "0 Bytes";
  // Counted rather than taken from a logarithm, which is inexact at the unit boundaries.
  let k = 0;
  while (k < SIZE_UNITS.length - 1 && bytes >= 1024 ** (k + 1)) k++;
  const value = Math.round((bytes / 1024 ** k) * 100) / 100;
  return `${value} ${SIZE_UNITS[k]}`;
}

/** The text of a failure: the core rejects with its error text, other code with an Error. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/**
 * The placeholder of an emptied number box, which sends its default: "2 (default)"; none
 * without a default.
 */
export function defaultPlaceholder(value: unknown): string | undefined {
  return value === undefined || value === null ? undefined : `${String(value)} (default)`;
}
