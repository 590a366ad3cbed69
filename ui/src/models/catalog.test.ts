import { describe, expect, it } from "vitest";
import {
  type CatalogEntry,
  type InstalledModel,
  type ToolStatusEntry,
  catalogSection,
  domainLabel,
  domainTabs,
  executorIdFor,
  filterAfterTabs,
  formatGb,
  installControlStatusText,
  installStatusText,
  installedSection,
  isCopyleftLicense,
  licenseClass,
  locationPath,
  matchesSearch,
  noQuantInstallText,
  normalizeCatalogEntry,
  normalizeInstalledModel,
  normalizeToolStatus,
  quantButtonLabel,
  quantButtonState,
  quantSizeRange,
  readmeFallback,
  uninstallMessage,
  uninstallTarget,
} from "./catalog";

const entry = (raw: Record<string, unknown>): CatalogEntry => normalizeCatalogEntry(raw)!;
const inst = (raw: Record<string, unknown>): InstalledModel => normalizeInstalledModel(raw)!;
const tool = (raw: Record<string, unknown>): ToolStatusEntry => normalizeToolStatus(raw)!;

describe("normalizeCatalogEntry", () => {
  it("reads the keys the core writes, and only those", () => {
    const whole = entry({
      modelId: "whisper",
      modelName: "Whisper",
      subTitle: "speech to text",
      category: "speech",
      hfRepo: "org/whisper",
      useCases: ["notes"],
      targetUsers: ["writers"],
      supportFileFormats: [".mp3"],
      minRamGb: 4,
      recommendedRamGb: 8,
      appleSiliconOptimized: true,
      quants: [
        {
          quantId: "q8",
          label: "Q8",
          fileName: "w.bin",
          downloadUrl: "https://x/w.bin",
          format: "gguf",
          fileSizeGb: 1.5,
          appleSiliconOnly: true,
          pipPythonModule: "whisper",
        },
      ],
      executor: { runtimeToolId: "whisper-cli", binaryName: "whisper" },
    });
    expect(whole).toMatchObject({
      kind: "model",
      domain: "speech",
      subTitle: "speech to text",
      supportFileFormats: [".mp3"],
      developer: "",
      license: "",
      minRamGb: 4,
      executor: { runtimeToolId: "whisper-cli", binaryName: "whisper" },
    });
    expect(whole.quants[0]).toMatchObject({ quantId: "q8", fileSizeGb: 1.5, pipPythonModule: "whisper" });
    // Keys in another spelling are not the record's.
    expect(entry({ modelId: "w", model_name: "Whisper", min_ram_gb: 4, quants: [{ quant_id: "q" }] })).toMatchObject({
      modelName: "w",
      minRamGb: 0,
      quants: [{ quantId: "" }],
    });
  });

  it.each([
    ["a tool without category", { modelId: "a", kind: "tool" }, "tool", "utility"],
    ["a model without category", { modelId: "a" }, "model", "misc"],
    ["an empty category", { modelId: "a", kind: "model", category: "" }, "model", "misc"],
    ["an empty kind", { modelId: "a", kind: "", category: "nlp" }, "model", "nlp"],
  ])("%s", (_name, raw, kind, domain) => {
    expect(entry(raw)).toMatchObject({ kind, domain, modelName: "a", quants: [] });
  });

  it.each([[{ modelName: "x" }], [{ modelId: "" }], [null], ["a"], [[{ modelId: "a" }]]])("drops %j", (raw) => {
    expect(normalizeCatalogEntry(raw)).toBeNull();
  });
});

describe("install records and tool statuses", () => {
  it("reads install records", () => {
    expect(
      inst({
        modelId: "m",
        fileName: "m.bin",
        category: "nlp",
        installedAt: "2024-01-01T00:00:00Z",
        path: "/p/m.bin",
        quantId: "q4",
        brewFormula: "ffmpeg",
      }),
    ).toEqual({
      modelId: "m",
      fileName: "m.bin",
      category: "nlp",
      installedAt: "2024-01-01T00:00:00Z",
      path: "/p/m.bin",
      quantId: "q4",
      brewFormula: "ffmpeg",
    });
    expect(inst({ modelId: "m", source: "pip" })).toEqual({
      modelId: "m",
      fileName: "",
      category: "",
      installedAt: "",
      path: "",
      source: "pip",
      brewFormula: null,
    });
  });

  it("reads tool statuses; availability is false unless true", () => {
    expect(
      tool({
        modelId: "t",
        binaryName: "t",
        globalPath: "/g",
        installHint: "brew install t",
        source: "global",
        available: true,
      }),
    ).toEqual({
      modelId: "t",
      binaryName: "t",
      globalPath: "/g",
      installHint: "brew install t",
      source: "global",
      available: true,
    });
    expect(tool({ modelId: "t", localPath: "/l", available: "yes" })).toEqual({
      modelId: "t",
      localPath: "/l",
      available: false,
    });
    expect(normalizeToolStatus({ available: true })).toBeNull();
  });
});

describe("domain tabs", () => {
  it.each([
    [[], ["all"]],
    [
      ["utility", "zeta", "speech", "misc", "speech", "image"],
      ["all", "speech", "image", "utility", "misc", "zeta"],
    ],
    [
      ["tts", "nlp", "Beta", "alpha"],
      ["all", "nlp", "tts", "Beta", "alpha"],
    ],
  ])("%j -> %j", (domains, tabs) => {
    expect(domainTabs(domains.map((domain) => ({ domain })))).toEqual(tabs);
  });

  it.each([
    ["all", "All"],
    ["ocr_document", "OCR / Document"],
    ["audio_separation", "Audio separation"],
    ["misc", "misc"],
    ["toString", "toString"],
  ])("label of %s", (domain, label) => {
    expect(domainLabel(domain)).toBe(label);
  });

  it.each([
    ["image", "image"],
    ["video", "all"],
    ["all", "all"],
  ])("filter %s after the tabs all/speech/image -> %s", (filter, kept) => {
    expect(filterAfterTabs(["all", "speech", "image"], filter)).toBe(kept);
  });
});

describe("matchesSearch", () => {
  const e = entry({
    modelId: "whisper-large",
    modelName: "Whisper Large",
    category: "speech",
    description: "Transcribes audio",
    developer: "Acme",
    tags: ["asr"],
    useCases: ["meeting notes"],
  });
  it.each([
    ["", true],
    ["   ", true],
    ["notes WHISPER", true],
    ["acme asr", true],
    ["speech model", true],
    ["whisper video", false],
    ["large-whisper", false],
  ])("%j -> %s", (query, matches) => {
    expect(matchesSearch(e, query)).toBe(matches);
  });
});

describe("licences", () => {
  it.each([
    ["AGPL-3.0", "agpl", true],
    ["lgpl-3.0", "other", false],
    ["GPL-2.0", "gpl", true],
    ["MIT", "other", false],
    ["", "other", false],
  ])("%s", (licence, cls, copyleft) => {
    expect(licenseClass(licence)).toBe(cls);
    expect(isCopyleftLicense(licence)).toBe(copyleft);
  });
});

describe("sizes", () => {
  it.each([
    [2.5, "2.5 GB"],
    [0.5, "512 MB"],
    [0, ""],
    [-1, ""],
    [Number.NaN, ""],
  ])("formatGb(%d) -> %j", (gb, text) => {
    expect(formatGb(gb)).toBe(text);
  });

  it.each([
    [[], ""],
    [[0, 0], ""],
    [[2.5, 0, 2.5], "2.5 GB"],
    [[4, 0.5, 2], "512 MB–4 GB"],
  ])("quantSizeRange %j -> %j", (sizes, text) => {
    expect(quantSizeRange(sizes.map((fileSizeGb) => ({ fileSizeGb })))).toBe(text);
  });
});

describe("install status texts", () => {
  it.each([
    [{ percent: 40, status: "cancelling" }, "Cancelling...", "Cancelling..."],
    [{ percent: 0, status: "installing_via_brew" }, "Installing via Homebrew...", "Homebrew..."],
    [{ percent: 0, status: "installing_via_brew_cask" }, "Installing via Homebrew...", "Homebrew..."],
    [{ percent: 0, status: "installing_via_pip" }, "Installing via pip...", "pip..."],
    [{ percent: 37 }, "37%", "37%"],
    [{ percent: 0 }, "Starting...", "Starting..."],
  ])("%j", (p, long, short) => {
    expect(installStatusText(p)).toBe(long);
    expect(installControlStatusText(p)).toBe(short);
  });

  it.each([
    [{ label: "brew install ffmpeg", format: "brew" }, "ffmpeg"],
    [{ label: "BREW  Install\tffmpeg", format: "Brew" }, "ffmpeg"],
    [{ label: "brew install ffmpeg", format: "pip" }, "brew install ffmpeg"],
    [{ label: "use brew install x", format: "brew" }, "use brew install x"],
  ])("button label of %j", (quant, label) => {
    expect(quantButtonLabel(quant)).toBe(label);
  });
});

describe("list sections", () => {
  const catalog = [
    entry({
      modelId: "ffmpeg",
      modelName: "FFmpeg",
      kind: "tool",
      category: "video",
      quants: [{ fileSizeGb: 0.5 }, { fileSizeGb: 1 }],
    }),
    entry({
      modelId: "whisper",
      modelName: "Whisper",
      category: "speech",
      description: "ASR",
      quants: [{ quantId: "q8", fileName: "w8.bin", fileSizeGb: 2.5 }],
    }),
    entry({ modelId: "sam", category: "image" }),
  ];
  const installed = [
    inst({ modelId: "whisper", quantId: "q8", fileName: "w8.bin", category: "speech" }),
    inst({ modelId: "orphan-model", category: "nlp" }),
  ];
  const toolStatuses = [
    tool({ modelId: "ffmpeg", available: true, source: "global" }),
    tool({ modelId: "sam", available: false }),
  ];
  const input = { catalog, installed, toolStatuses, filter: "all", query: "" };

  it("lists present tools, then install records, and leaves the rest to the catalog", () => {
    const s = installedSection(input);
    expect(s.emptyText).toBeNull();
    expect(s.tools.map((t) => [t.modelId, t.name, t.description, t.sizeText])).toEqual([
      ["ffmpeg", "FFmpeg", "Tool", "512 MB–1 GB"],
    ]);
    expect(s.models.map((m) => [m.key, m.title, m.description, m.isTool])).toEqual([
      ["whisper:q8", "Whisper (q8)", "ASR · 2.5 GB", false],
      ["orphan-model", "orphan-model", "Installed model", false],
    ]);
    expect(catalogSection(input)).toEqual({ entries: [catalog[2]], emptyText: null });
  });

  it.each([
    ["video", "", ["ffmpeg"], []],
    ["nlp", "", [], ["orphan-model"]],
    ["all", "orphan MODEL", [], ["orphan-model"]],
    ["all", "asr", [], ["whisper"]],
  ])("filter %s and search %j", (filter, query, tools, models) => {
    const s = installedSection({ ...input, filter, query });
    expect(s.tools.map((t) => t.modelId)).toEqual(tools);
    expect(s.models.map((m) => m.modelId)).toEqual(models);
  });

  it.each([
    ["nothing installed", { installed: [], toolStatuses: [] }, "No models or tools installed yet."],
    ["nothing matching the search", { query: "zzz" }, "No installed models match your filters."],
    ["nothing in the domain", { filter: "image" }, "No installed models match your filters."],
  ])("installed section with %s", (_name, change, text) => {
    const s = installedSection({ ...input, ...change });
    expect([s.tools, s.models, s.emptyText]).toEqual([[], [], text]);
  });

  it.each([
    [{ catalog: [] }, "The catalog lists no models or tools."],
    [{ filter: "speech" }, "No catalog items match your filters."],
  ])("catalog section %j", (change, text) => {
    expect(catalogSection({ ...input, ...change })).toEqual({ entries: [], emptyText: text });
  });
});

describe("detail screen", () => {
  it.each([
    [{ modelId: "m", executor: { runtimeToolId: "rt", binaryName: "bin" } }, "rt"],
    [{ modelId: "m", executor: { runtimeToolId: "", binaryName: "bin" } }, "bin"],
    [{ modelId: "m", executor: {} }, "m"],
  ])("executor id of %j", (raw, id) => {
    expect(executorIdFor(entry(raw))).toBe(id);
  });

  it("falls back to a README naming the model", () => {
    expect(readmeFallback(entry({ modelId: "m", modelName: "Model M" }))).toBe(
      "# Model M\n\nNo README available for this executor.",
    );
  });

  const brewTool = entry({
    modelId: "ffmpeg",
    kind: "tool",
    category: "video",
    quants: [{ format: "brew", downloadUrl: "brew://ffmpeg " }],
  });
  const pipTool = entry({
    modelId: "demucs",
    kind: "tool",
    category: "audio_separation",
    quants: [{ format: "pip", downloadUrl: "pip://demucs==4.0:3.11" }],
  });
  const model = entry({ modelId: "llama", category: "nlp" });
  const available = (installHint: string) => tool({ modelId: "x", available: true, installHint });
  const text = (pieces: { text: string }[]) => pieces.map((p) => p.text).join("");
  const bold = (pieces: { text: string; bold?: boolean }[]) => pieces.filter((p) => p.bold).map((p) => p.text);

  it.each([
    [
      "a tool with a record and a formula",
      brewTool,
      [inst({ modelId: "ffmpeg", quantId: "q1", category: "video", brewFormula: "ffmpeg" })],
      available("brew install ffmpeg"),
      { quantId: "q1", category: "video" },
      "Uninstall tool?",
      "This will remove ffmpeg (q1) from the app and run Homebrew to uninstall formula “ffmpeg”.",
      ["ffmpeg", "q1"],
    ],
    [
      "a tool with a record and no formula",
      brewTool,
      [inst({ modelId: "ffmpeg", category: "video" })],
      undefined,
      { quantId: null },
      "Uninstall tool?",
      "This will remove ffmpeg from the app. The tool will no longer be available for this app.",
      ["ffmpeg"],
    ],
    [
      "a brew-managed tool",
      brewTool,
      [],
      available("Run: BREW install ffmpeg"),
      { manager: "brew", category: "video", quantId: null },
      "Uninstall tool?",
      "This will run brew uninstall for the catalog Homebrew package tied to ffmpeg. The binary may no longer be on your PATH.",
      ["brew uninstall", "ffmpeg"],
    ],
    [
      "a pip-managed tool",
      pipTool,
      [],
      available("pip install demucs"),
      { manager: "pip", category: "audio_separation", quantId: null },
      "Uninstall tool?",
      "This will delete the app's pip virtualenv for demucs (pip://demucs==4.0:3.11). If the tool was only installed on your system PATH outside the app, nothing may be removed.",
      ["demucs", "pip://demucs==4.0:3.11"],
    ],
    [
      "a model with a quant",
      model,
      [
        inst({ modelId: "other" }),
        inst({ modelId: "llama", quantId: "q4", category: "nlp" }),
        inst({ modelId: "llama", quantId: "q8" }),
      ],
      undefined,
      { quantId: "q4" },
      "Uninstall model?",
      "This will permanently delete llama (q4) from your disk. This action cannot be undone.",
      ["llama", "q4"],
    ],
  ])("uninstall of %s", (_name, e, installed, status, target, title, message, bolds) => {
    const t = uninstallTarget(e, installed, status)!;
    expect(t).toMatchObject({ modelId: e.modelId, ...target });
    const m = uninstallMessage(t, e);
    expect(m.title).toBe(title);
    expect(text(m.pieces)).toBe(message);
    expect(bold(m.pieces)).toEqual(bolds);
  });

  it.each([
    ["a tool whose hint names another manager", brewTool, available("pip install ffmpeg")],
    [
      "a brew tool that is not present",
      brewTool,
      tool({ modelId: "ffmpeg", available: false, installHint: "brew install ffmpeg" }),
    ],
    ["a model that is not installed", model, undefined],
  ])("nothing to uninstall for %s", (_name, e, status) => {
    expect(uninstallTarget(e, [inst({ modelId: "other" })], status)).toBeNull();
  });

  const quants = entry({
    modelId: "m",
    quants: [
      { quantId: "q4", label: "Q4", format: "gguf", fileSizeGb: 2.5 },
      { quantId: "q8", label: "Q8", format: "gguf", fileSizeGb: 0 },
      { quantId: "b", label: "brew install m", format: "brew", fileSizeGb: 1 },
    ],
  });
  type Row = [label: string, disabled: boolean, installed: boolean];
  const globalTool = tool({ modelId: "m", available: true, source: "global" });
  it.each<[string, InstalledModel[], ToolStatusEntry | undefined, Row[]]>([
    [
      "not installed",
      [],
      undefined,
      [
        ["Q4 (2.5 GB)", false, false],
        ["Q8", false, false],
        ["brew install m", false, false],
      ],
    ],
    [
      "q4 installed",
      [inst({ modelId: "m", quantId: "q4" })],
      undefined,
      [
        ["Installed", false, true],
        ["Q8", true, false],
        ["brew install m", true, false],
      ],
    ],
    [
      "globally present",
      [],
      globalTool,
      [
        ["Q4 (2.5 GB)", true, false],
        ["Q8", true, false],
        ["brew install m", true, false],
      ],
    ],
    [
      "b installed and global",
      [inst({ modelId: "m", quantId: "b" })],
      globalTool,
      [
        ["Q4 (2.5 GB)", true, false],
        ["Q8", true, false],
        ["Installed (global)", false, true],
      ],
    ],
  ])("quant buttons when %s", (_name, installed, status, rows) => {
    const states = quants.quants.map((q) => quantButtonState(quants, q, installed, status));
    expect(states.map((s) => [s.label, s.disabled, s.installed])).toEqual(rows);
    expect(states.map((s) => s.showIcon)).toEqual(rows.map(([, , isInstalled]) => !isInstalled));
  });

  it.each([
    [tool({ modelId: "t", available: true, source: "global" }), "Globally installed"],
    [tool({ modelId: "t", available: true, source: "local" }), "Installed"],
    [tool({ modelId: "t", available: false, installHint: "brew install t" }), "Install: brew install t"],
    [undefined, "—"],
  ])("without quants: %j", (status, text) => {
    expect(noQuantInstallText(status)).toBe(text);
  });

  it.each([
    [[inst({ modelId: "m", path: "/store/m" })], tool({ modelId: "m", globalPath: "/g" }), "/store/m"],
    [[], tool({ modelId: "m", globalPath: "/g", localPath: "/l" }), "/g"],
    [[], tool({ modelId: "m", localPath: "/l" }), "/l"],
    [[], undefined, null],
  ])("location %#", (installed, status, path) => {
    expect(locationPath(installed, status)).toBe(path);
  });
});
