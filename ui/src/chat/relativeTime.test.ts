import { describe, expect, it } from "vitest";
import { relativeTimeText } from "./relativeTime";

const now = new Date("2026-12-16T12:00:00Z");
const fmt = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });

describe("relativeTimeText", () => {
  it.each<[string, string | number, string]>([
    ["90 s ago is one minute ago (halves round up)", "2026-12-16T11:58:30Z", fmt.format(-1, "minute")],
    ["30 s ago", "2026-12-16T11:59:30Z", fmt.format(-30, "second")],
    ["now", "2026-12-16T12:00:00Z", fmt.format(0, "second")],
    ["yesterday", "2026-12-15T12:00:00Z", fmt.format(-1, "day")],
    ["three weeks ago", "2026-11-25T12:00:00Z", fmt.format(-3, "week")],
    ["two years ago", "2024-12-16T12:00:00Z", fmt.format(-2, "year")],
    ["an invalid date", "not a date", "—"],
  ])("%s", (_name, date, text) => expect(relativeTimeText(date, now)).toBe(text));
});
