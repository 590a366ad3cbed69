import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/platform/bridge";
import { ModelsStore } from "./ModelsStore";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invoke);

type Answers = Record<string, unknown>;
function answer(answers: Answers) {
  invokeMock.mockImplementation(async (cmd: string) => {
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    return a;
  });
}

const catalog = [
  {
    modelId: "whisper",
    modelName: "Whisper",
    kind: "model",
    category: "speech",
    supportFileFormats: [".mp3", ".wav"],
    quants: [{ quantId: "q", fileSizeGb: 1.5 }],
  },
  { modelId: "ffmpeg", modelName: "FFmpeg", kind: "tool", supportFileFormats: [] },
  { modelId: "Zoom", subTitle: "metadata" },
  { modelId: "ocr", supportFileFormats: [".png"] },
  { modelName: "no id" },
];

beforeEach(() => {
  invokeMock.mockReset();
  answer({
    models_fetch_catalog: catalog,
    models_list_installed: [
      { modelId: "whisper", quantId: "q" },
      { modelId: "whisper" },
      { modelId: "ocr" },
      { modelId: "gone" },
    ],
    models_detect_tools: [
      { modelId: "ffmpeg", available: true },
      { modelId: "Zoom", available: true },
      { modelId: "ocr", available: true },
      { modelId: "other" },
    ],
  });
});

async function loaded() {
  const store = new ModelsStore();
  await store.load();
  return store;
}

describe("ModelsStore.load", () => {
  it("reads records with the models screens' readers", async () => {
    const store = await loaded();
    expect(store.error).toBeNull();
    expect(store.loading).toBe(false);
    expect(store.catalog.map((e) => e.modelId)).toEqual(["whisper", "ffmpeg", "Zoom", "ocr"]);
    expect(store.catalog[0]).toMatchObject({
      modelId: "whisper",
      modelName: "Whisper",
      kind: "model",
      domain: "speech",
      supportFileFormats: [".mp3", ".wav"],
      quants: [{ quantId: "q", fileSizeGb: 1.5 }],
    });
    expect(store.catalog[2]).toMatchObject({ kind: "model", domain: "misc", subTitle: "metadata" });
    expect(store.installed[0]).toMatchObject({ modelId: "whisper", quantId: "q" });
    expect(store.toolStatuses[3]).toEqual({ modelId: "other", available: false });
  });

  it.each([
    ["the catalog", "models_fetch_catalog", "Catalog HTTP 500 for u", "Catalog HTTP 500 for u"],
    ["the tool detection", "models_detect_tools", "which failed", "which failed"],
    ["the installed list", "models_list_installed", "no model store", null],
  ])("a failure of %s", async (_name, cmd, text, error) => {
    const good = await loaded();
    answer({
      models_fetch_catalog: catalog,
      models_list_installed: [{ modelId: "ocr" }],
      models_detect_tools: [],
      [cmd]: new Error(text),
    });
    await good.load();
    expect(good.error).toBe(error);
    expect(good.loading).toBe(false);
    if (error === null) {
      expect(good.catalog).toHaveLength(4);
      expect(good.installed).toEqual([]);
    } else {
      expect([good.catalog, good.installed, good.toolStatuses]).toEqual([[], [], []]);
    }
  });

  it("keeps the answers of the latest load when an earlier one settles later", async () => {
    const store = new ModelsStore();
    let releaseFirst!: (v: unknown) => void;
    invokeMock.mockImplementation((cmd: string) =>
      cmd === "models_fetch_catalog" ? new Promise((r) => (releaseFirst = r)) : Promise.resolve([]),
    );
    const first = store.load();
    answer({ models_fetch_catalog: [{ modelId: "new" }], models_list_installed: [], models_detect_tools: [] });
    await store.load();
    releaseFirst([{ modelId: "old" }]);
    await first;
    expect(store.catalog.map((e) => e.modelId)).toEqual(["new"]);
    expect(store.loading).toBe(false);
  });
});

describe("runnable models", () => {
  it("lists installed models and present tools known to the catalog, once each, locale-sorted", async () => {
    const store = await loaded();
    expect(store.runnableModels).toEqual([
      { modelId: "ffmpeg", modelName: "FFmpeg", supportFileFormats: [] },
      { modelId: "ocr", modelName: "ocr", supportFileFormats: [".png"] },
      { modelId: "whisper", modelName: "Whisper", supportFileFormats: [".mp3", ".wav"] },
      { modelId: "Zoom", modelName: "Zoom", subTitle: "metadata" },
    ]);
  });

  it.each([
    [undefined, ["ffmpeg", "ocr", "whisper", "Zoom"]],
    [[], ["ffmpeg", "ocr", "whisper", "Zoom"]],
    [
      ["/music/a.MP3", "b"],
      ["ffmpeg", "whisper", "Zoom"],
    ],
    [["b"], ["ffmpeg", "ocr", "whisper", "Zoom"]],
    [["/x/scan.png"], ["ffmpeg", "ocr", "Zoom"]],
  ])("for files %j", async (paths, ids) => {
    const store = await loaded();
    expect(store.getModelsForFiles(paths).map((m) => m.modelId)).toEqual(ids);
  });

  it.each([
    ["", false],
    ["whisper", true],
    ["gone", true],
    ["ffmpeg", true],
    ["other", false],
  ])("isCatalogToolAvailable(%j) -> %s", async (id, available) => {
    const store = await loaded();
    expect(store.isCatalogToolAvailable(id)).toBe(available);
  });
});
