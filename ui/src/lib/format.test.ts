import { describe, expect, it } from "vitest";
import { errorText, formatFileSize } from "./format";

describe("formatFileSize", () => {
  it.each([
    [0, "0 Bytes"],
    [1000, "1000 Bytes"],
    [1023, "1023 Bytes"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1234567, "1.18 MB"],
    [1048576, "1 MB"],
    [1024 ** 3, "1 GB"],
    [2 * 1024 ** 4, "2048 GB"],
  ])("%d -> %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("errorText", () => {
  it.each([
    ["Download failed: 404", "Download failed: 404"],
    [new Error("boom"), "boom"],
    [42, "42"],
  ])("%j", (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});
