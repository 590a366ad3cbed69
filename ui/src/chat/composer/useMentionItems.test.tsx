import { beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook, waitFor } from "@testing-library/react";
import { invoke } from "@/platform/bridge";
import { catalogRecords } from "@/models";
import { buildMentionItems, useMentionItems } from "./useMentionItems";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invoke);

// Records as the core sends them.
const { normalizeCatalogEntry, normalizeInstalledModel, normalizeToolStatus, readRecords } = catalogRecords;
const rawCatalog = [
  { modelId: "whisper", modelName: "Whisper", kind: "model", supportFileFormats: [".MP3", "wav"] },
  { modelId: "ffmpeg", modelName: "FFmpeg", kind: "tool", description: "  Converts media  " },
  { modelId: "ocr", kind: "tool", supportFileFormats: [".png"] },
];
const catalog = readRecords(rawCatalog, normalizeCatalogEntry);
const installed = readRecords(
  [{ modelId: "whisper" }, { modelId: "whisper" }, { modelId: "" }, { modelId: "local-only" }],
  normalizeInstalledModel,
);
const tools = readRecords(
  [
    { modelId: "ffmpeg", available: true },
    { modelId: "whisper", available: true },
    { modelId: "ocr", available: true },
    { modelId: "missing", available: false },
  ],
  normalizeToolStatus,
);

describe("buildMentionItems", () => {
  it("lists installed models, then available tools, once each, sorted by name", () => {
    expect(buildMentionItems(catalog, installed, tools)).toEqual([
      { name: "FFmpeg", value: "ffmpeg", icon: "wrench", description: "Converts media" },
      { name: "local-only", value: "local-only", icon: "cpu" },
      { name: "ocr", value: "ocr", icon: "wrench", description: "Tool" },
      { name: "Whisper", value: "whisper", icon: "cpu", description: "Model" },
    ]);
  });

  it.each([
    [["mp3"], ["FFmpeg", "local-only", "Whisper"]],
    [[" .WAV "], ["FFmpeg", "local-only", "Whisper"]],
    [[".png"], ["FFmpeg", "local-only", "ocr"]],
    [[], ["FFmpeg", "local-only", "ocr", "Whisper"]],
  ])("extensions %j keep items that take them or whose formats are unknown", (extensions, names) => {
    expect(buildMentionItems(catalog, installed, tools, extensions).map((i) => i.name)).toEqual(names);
  });
});

describe("useMentionItems", () => {
  beforeEach(() => invokeMock.mockReset());

  it("treats a failed command as an empty list", async () => {
    invokeMock.mockImplementation(async (cmd: string) => {
      if (cmd === "models_fetch_catalog") throw "catalog URL not configured";
      if (cmd === "models_list_installed") return [{ modelId: "whisper" }];
      return [{ modelId: "ffmpeg", available: true }];
    });
    const { result } = renderHook(() => useMentionItems());
    await waitFor(() =>
      expect(result.current).toEqual([
        { name: "ffmpeg", value: "ffmpeg", icon: "wrench" },
        { name: "whisper", value: "whisper", icon: "cpu" },
      ]),
    );
  });

  it("drops an answer that arrives after the extensions changed", async () => {
    // Each load waits for its own gate; load 0 saw "ocr" installed, load 1 "whisper".
    const gates: Array<() => void> = [];
    const opened = [0, 1].map((n) => new Promise<void>((open) => (gates[n] = open)));
    let load = -1;
    invokeMock.mockImplementation(async (cmd: string) => {
      if (cmd === "models_fetch_catalog") load++;
      const n = load;
      await opened[n];
      if (cmd === "models_list_installed") return [{ modelId: n === 0 ? "ocr" : "whisper" }];
      return cmd === "models_fetch_catalog" ? rawCatalog : [];
    });
    const { result, rerender } = renderHook(({ ext }) => useMentionItems(ext), { initialProps: { ext: [".png"] } });
    rerender({ ext: [".mp3"] });
    gates[1]();
    await waitFor(() => expect(result.current.map((i) => i.value)).toEqual(["whisper"]));
    gates[0]();
    await new Promise((r) => setTimeout(r, 10));
    expect(result.current.map((i) => i.value)).toEqual(["whisper"]);
  });
});
