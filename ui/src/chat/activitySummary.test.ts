import { describe, expect, it } from "vitest";
import { toActivitySummary } from "./activitySummary";

describe("toActivitySummary", () => {
  it.each([
    ["Use **ffmpeg** on your computer.", "Use ffmpeg on your computer."],
    ["Run **workflow `w1`** — **all steps** in one run.", "Run workflow w1 — all steps in one run."],
    ["  two\n\nlines\t here  ", "two lines here"],
    ["a ``b`` and **** stay", "a `b` and **** stay"],
    ["*single* and `", "*single* and `"],
  ])("%j -> %j", (text, summary) => expect(toActivitySummary(text)).toBe(summary));
});
