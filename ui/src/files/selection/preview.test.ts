import { describe, expect, it } from "vitest";
import { aspectRatio, folderGrid, formatDuration, previewCut, textStats } from "./preview";

describe("the text preview", () => {
  const lines = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join("\n");
  const many = Array.from({ length: 100 }, () => "123456789").join("\n");
  it.each([
    ["30 short lines: 12 of them, no ellipsis", lines, lines.split("\n").slice(0, 12).join("\n")],
    ["one line of 1,000: 800 units and the ellipsis on its own line", "x".repeat(1000), `${"x".repeat(800)}\n…`],
    ["exactly 800 units: whole", "y".repeat(800), "y".repeat(800)],
    ["100 lines over 800 units: 12 lines and the ellipsis", many, `${many.split("\n").slice(0, 12).join("\n")}\n…`],
  ])("%s", (_name, text, expected) => {
    expect(previewCut(text)).toBe(expected);
  });

  it("counts lines by line feeds and characters by code units", () => {
    expect(textStats("a\nb\n")).toEqual({ lines: 3, characters: 4 });
  });
});

describe("the folder grid", () => {
  it.each([
    [25, 20, 5],
    [20, 20, 0],
    [3, 3, 0],
  ])("%i entries: %i cards and %i more", (count, shown, more) => {
    const grid = folderGrid(Array.from({ length: count }, (_, i) => i));
    expect([grid.shown.length, grid.more]).toEqual([shown, more]);
    expect(grid.shown[0]).toBe(0);
  });
});

describe("file facts", () => {
  it.each([
    [3725, "1h 2m 5s"],
    [59.9, "59s"],
    [3600, "1h 0s"],
    [61, "1m 1s"],
    [0, "0s"],
  ])("formatDuration(%d) = %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [1920, 1080, "16:9"],
    [1080, 1920, "9:16"],
    [7, 3, "7:3"],
    [0, 10, null],
  ])("aspect ratio of %i × %i is %s", (w, h, ratio) => {
    expect(aspectRatio(w, h)).toBe(ratio);
  });
});
