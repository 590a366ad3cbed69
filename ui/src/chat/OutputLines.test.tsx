import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { OutputLines, rowStarts, rowText } from "./OutputLines";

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
