import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { OutputLines, rowStarts, rowText } from "./OutputLines";

// Where the characters of `text` start, as the drawing sees them.
const characterStarts = (text: string) =>
  new Set([...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.index));

describe("rows of output lines", () => {
  const lines = ["abcdefghij", "", "xyz", "0123456789012"];
  const first = rowStarts(lines, 4);
  it("gives each line its rows, an empty one a row of its own", () => {
    expect([...first]).toEqual([0, 3, 4, 5, 9]);
  });
  it.each([
    [0, "abcd"],
    [2, "ij"],
    [3, ""],
    [4, "xyz"],
    [5, "0123"],
    [8, "2"],
  ])("row %i reads %j", (row, text) => {
    expect(rowText(lines, first, 4, row)).toBe(text);
  });
});

describe("rows of a line with characters of more than one unit", () => {
  const family = "👩‍👩‍👧‍👦"; // four people joined: 11 units, one character
  it.each<[string, string, number]>([
    ["emoji pairs", "ab😀cd😀😀efg😀".repeat(9), 5],
    ["emoji after an odd number of units", "x" + "🙂".repeat(300), 120],
    ["joined and toned emoji", `${family}👍🏽a${family}${family}b👍🏽`.repeat(7), 20],
    ["flags", "🇩🇪🇫🇷🇯🇵".repeat(50) + "x" + "🇺🇸".repeat(40), 21],
    ["letters with marks", "e\u0301a\u0308\u0323o".repeat(40), 7],
    ["nothing but emoji, rows of one unit", "😀😀😀", 1],
  ])("%s: rows cut between characters, together the whole line", (_name, line, rowChars) => {
    const first = rowStarts([line], rowChars);
    const rows = Array.from({ length: first[1] }, (_, row) => rowText([line], first, rowChars, row));
    expect(rows.join("")).toBe(line);
    expect(rows.every((r) => r !== "")).toBe(true);
    if (rowChars === 1) return;
    const starts = characterStarts(line);
    let at = 0;
    for (const row of rows) {
      expect(starts.has(at), `a row starts at ${at}, inside a character`).toBe(true);
      at += row.length;
    }
  });

  it("keeps the row of a character too long for it and cuts it between code points", () => {
    const line = `ab${family}cd`;
    const first = rowStarts([line], 4);
    const rows = Array.from({ length: first[1] }, (_, row) => rowText([line], first, 4, row));
    expect(rows).toEqual(["ab", "👩\u200d👩\u200d", "👧\u200d", "👦cd"]);
  });
});

describe("OutputLines", () => {
  it.each([
    ["a few short lines", ["one", "two"], false],
    ["more than 200 lines", Array.from({ length: 201 }, (_, i) => `line ${i}`), true],
    ["one line of 4 MB", ["x".repeat(4 * 1048576)], true],
    ["150 lines of 27 kB", Array.from({ length: 150 }, () => "y".repeat(27_000)), true],
  ])("%s: drawn whole or in view only, never more than a screenful of characters", (_name, lines, inView) => {
    render(<OutputLines lines={lines} />);
    const box = screen.getByTestId("output-lines");
    expect(box.hasAttribute("data-virtual")).toBe(inView);
    if (!inView) {
      expect(box.textContent).toBe(lines.join("\n"));
      return;
    }
    expect(box.textContent!.length).toBeLessThan(100_000);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    fireEvent.click(
      screen.getByRole("button", { name: new RegExp(`^Copy all ${lines.length.toLocaleString()} lines?$`) }),
    );
    expect(writeText).toHaveBeenCalledWith(lines.join("\n"));
  });
});
