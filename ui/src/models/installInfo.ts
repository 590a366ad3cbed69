// What the user is told before an install: where it goes and how long it may take.

export interface InfoQuant {
  quantId?: string;
  format?: string;
  downloadUrl?: string;
  fileSizeGb?: number;
}

/** The quant with `quantId` when it exists, else the first one; null without quants. */
export function pickInstallQuant<Q extends InfoQuant>(entry: { quants?: Q[] }, quantId?: string | null): Q | null {
  const quants = entry.quants ?? [];
  if (quants.length === 0) return null;
  if (quantId) {
    const chosen = quants.find((q) => q.quantId === quantId);
    if (chosen) return chosen;
  }
  return quants[0];
}

type Route = "brew" | "pip" | "download";

function routeOf(q: InfoQuant | null): Route {
  const format = (q?.format ?? "").toLowerCase();
  const url = q?.downloadUrl ?? "";
  if (format === "brew" || url.startsWith("brew://") || url.startsWith("brewcask://")) return "brew";
  if (format === "pip" || url.startsWith("pip://")) return "pip";
  return "download";
}

function sizeOf(q: InfoQuant | null): number {
  const s = q?.fileSizeGb ?? 0;
  return Number.isFinite(s) && s > 0 ? s : 0;
}

/** Three decimals at most, trailing zeros dropped: 0.8 -> "0.8", 2 -> "2". */
export function formatGbShort(n: number): string {
  const rounded = Math.round(n * 1000) / 1000;
  if (Number.isInteger(rounded)) return String(rounded);
  const text = rounded.toFixed(3).replace(/0+$/, "").replace(/\.$/, "");
  return text === "" ? "0" : text;
}

export function installStorageText(entry: { quants?: InfoQuant[] }, quantId?: string | null): string {
  const q = pickInstallQuant(entry, quantId);
  const route = routeOf(q);
  if (route === "brew") return "Storage: managed by Homebrew on your system";
  if (route === "pip") return "Storage: app virtualenv (pip)";
  const size = sizeOf(q);
  return size > 0 ? `Download size: ~${formatGbShort(size)} GB` : "Download size: see installer output";
}

// About 720 MB per minute.
const MB_PER_MINUTE = 720;

/** Low and high minutes of a download of `gb` GB (Math.round rounds halves up). */
export function downloadMinutes(gb: number): [number, number] {
  const low = Math.max(1, Math.round((gb * 1024) / MB_PER_MINUTE));
  const high = Math.max(low + 1, Math.round(low * 1.8));
  return [low, high];
}

export function installTimeText(entry: { quants?: InfoQuant[] }, quantId?: string | null): string {
  const q = pickInstallQuant(entry, quantId);
  const route = routeOf(q);
  if (route === "brew") return "Estimated time: typically 1–5 minutes (Homebrew)";
  if (route === "pip") return "Estimated time: typically 2–15 minutes (pip and dependencies)";
  const size = sizeOf(q);
  if (size === 0) return "Estimated time: depends on your network";
  const [low, high] = downloadMinutes(size);
  return `Estimated download: often ~${low}–${high} minutes (varies by network)`;
}
