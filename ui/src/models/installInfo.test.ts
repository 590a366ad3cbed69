import { describe, expect, it } from "vitest";
import { formatGbShort, installStorageText, installTimeText, pickInstallQuant } from "./installInfo";

const one = (quant: Record<string, unknown>) => ({ quants: [quant] });

describe("install estimates", () => {
  it.each([
    [{ fileSizeGb: 0.8 }, "Download size: ~0.8 GB", "Estimated download: often ~1–2 minutes (varies by network)"],
    [{ fileSizeGb: 2.5 }, "Download size: ~2.5 GB", "Estimated download: often ~4–7 minutes (varies by network)"],
    [{ fileSizeGb: 10 }, "Download size: ~10 GB", "Estimated download: often ~14–25 minutes (varies by network)"],
    // 1.0546875 GB is exactly 1.5 minutes: halves round up.
    [
      { fileSizeGb: 1.0546875 },
      "Download size: ~1.055 GB",
      "Estimated download: often ~2–4 minutes (varies by network)",
    ],
    [{ fileSizeGb: 0 }, "Download size: see installer output", "Estimated time: depends on your network"],
    [
      { format: "gguf", fileSizeGb: 3, downloadUrl: "brewcask://some-app" },
      "Storage: managed by Homebrew on your system",
      "Estimated time: typically 1–5 minutes (Homebrew)",
    ],
    [
      { format: "BREW", downloadUrl: "https://x" },
      "Storage: managed by Homebrew on your system",
      "Estimated time: typically 1–5 minutes (Homebrew)",
    ],
    [
      { format: "", fileSizeGb: 3, downloadUrl: "pip://pkg==1.0" },
      "Storage: app virtualenv (pip)",
      "Estimated time: typically 2–15 minutes (pip and dependencies)",
    ],
  ])("%j", (quant, storage, time) => {
    expect(installStorageText(one(quant))).toBe(storage);
    expect(installTimeText(one(quant))).toBe(time);
  });

  it("uses the chosen quant, else the first", () => {
    const entry = {
      quants: [
        { quantId: "a", fileSizeGb: 10 },
        { quantId: "b", downloadUrl: "brew://x" },
      ],
    };
    expect(pickInstallQuant(entry, "b")).toBe(entry.quants[1]);
    expect(pickInstallQuant(entry, "zz")).toBe(entry.quants[0]);
    expect(pickInstallQuant({ quants: [] }, "a")).toBeNull();
    expect(installTimeText(entry, "b")).toBe("Estimated time: typically 1–5 minutes (Homebrew)");
    expect(installStorageText({}, null)).toBe("Download size: see installer output");
  });

  it.each([
    [2, "2"],
    [0.8, "0.8"],
    [1.23456, "1.235"],
    [1.2004, "1.2"],
    [2.9999, "3"],
    [0.0001, "0"],
  ])("formatGbShort(%d) -> %s", (n, text) => {
    expect(formatGbShort(n)).toBe(text);
  });
});
