import { describe, expect, it } from "vitest";
import { estimateContextTokens, estimateTokens, formatTokenCount } from "./contextTokens";

describe("formatTokenCount", () => {
  it.each([
    [0, "0"],
    [-5, "0"],
    [Number.NaN, "0"],
    [Number.POSITIVE_INFINITY, "0"],
    [42.4, "42"],
    [999.5, "1000"],
    [1_500, "2K"],
    [999_999, "1000K"],
    [2_400_000, "2M"],
  ])("%d → %s", (n, label) => {
    expect(formatTokenCount(n)).toBe(label);
  });
});

describe("estimateTokens", () => {
  it.each([
    [undefined, 0],
    ["", 0],
    ["abcde", 2],
    ["abcd", 1],
    ["😀😀", 1],
  ])("%j → %i", (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens);
  });
});

describe("estimateContextTokens", () => {
  it("estimates every field by itself and adds the extras", () => {
    const items = [
      { type: "message", role: "user", content: "hello" }, // 1 + 2
      { type: "toolLog", name: "ls", command: null, result: "a", activity_summary: "Listed", input: { p: 1 } }, // 1 + 0 + 1 + 2 + 2
      { type: "tool", name: "rm", command: "rm x", input: "abcdefghi" }, // 1 + 1 + 0 + 3
      { type: "note", content: "ignored entirely" },
    ];
    expect(estimateContextTokens(items)).toBe(3 + 6 + 5);
    expect(estimateContextTokens(items, { streamBuffer: "abcde", draft: "a", attachmentNames: ["a.png", "b"] })).toBe(
      14 + 2 + 1 + 2 + 1,
    );
  });
});
