// "3 minutes ago", "yesterday": a date against now, in the user's language.

const STEPS: [number, Intl.RelativeTimeFormatUnit][] = [
  [60, "second"],
  [60, "minute"],
  [24, "hour"],
  [7, "day"],
  [4.34524, "week"],
  [12, "month"],
  [Number.POSITIVE_INFINITY, "year"],
];

/** Halves round upwards, as `Math.round` does. */
export function relativeTimeText(date: Date | string | number, now: Date = new Date()): string {
  const d = date instanceof Date ? date : new Date(date);
  if (Number.isNaN(d.getTime())) return "—";
  let v = Math.round((d.getTime() - now.getTime()) / 1000);
  const format = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  for (const [limit, unit] of STEPS) {
    if (Math.abs(v) < limit) return format.format(Math.round(v), unit);
    v /= limit;
  }
  return "—";
}
