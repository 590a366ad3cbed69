// A small model catalog for the catalog fake (fakes/catalog.mjs): pass the
// exports as they are, `startCatalogFake(fixtures)`. Download addresses hold
// `{{base}}`, which the fake replaces with its own address.
//
// The core reads entries with either key spelling but drops those that miss a
// required field or give one with the wrong type: of the six entries below,
// "no-domain-notes" (no category) and "size-as-text" (file_size_gb "1.5") never
// reach the page.

const KiB = 1024;
const MiB = 1024 * KiB;
const gb = (bytes) => bytes / 1024 ** 3;

// Sizes of the files served as /files/<name>.
export const files = {
  "echo-transcribe-q4.bin": 64 * KiB,
  "echo-transcribe-q8.bin": 8 * MiB,
  "pixel-sketch-f16.bin": 32 * KiB,
  "folio-reader-q4.bin": 16 * KiB,
};

const httpQuant = (quantId, label, fileName, format = "gguf") => ({
  quantId,
  label,
  fileName,
  fileSizeGb: gb(files[fileName]),
  downloadUrl: `{{base}}/files/${fileName}`,
  format,
});

export const catalog = [
  {
    modelId: "echo-transcribe",
    modelName: "Echo Transcribe",
    kind: "model",
    category: "speech",
    developer: "Echo Labs",
    description: "Turns recorded speech into text.",
    hfRepo: "echo-labs/echo-transcribe",
    license: "GPL-3.0",
    tags: ["transcription", "audio"],
    useCases: ["Meeting notes", "Subtitles"],
    minRamGb: 4,
    recommendedRamGb: 8,
    appleSiliconOptimized: false,
    supportFileFormats: [".wav", ".mp3"],
    executor: { runtimeToolId: "echo-transcribe" },
    quants: [
      // Small enough to finish at once; the large one is for throttled cancels.
      httpQuant("q4", "Q4 (small)", "echo-transcribe-q4.bin"),
      httpQuant("q8", "Q8 (large)", "echo-transcribe-q8.bin"),
    ],
  },
  {
    modelId: "pixel-sketch",
    modelName: "Pixel Sketch",
    kind: "model",
    category: "image",
    developer: "Sketchworks",
    description: "Draws images from a short prompt.",
    hfRepo: "sketchworks/pixel-sketch",
    license: "AGPL-3.0",
    tags: ["generation", "art"],
    useCases: ["Illustrations"],
    minRamGb: 8,
    recommendedRamGb: 16,
    appleSiliconOptimized: true,
    supportFileFormats: [".png"],
    quants: [httpQuant("f16", "F16", "pixel-sketch-f16.bin", "safetensors")],
  },
  {
    modelId: "wavetool",
    modelName: "Wavetool",
    kind: "tool",
    category: "utility",
    developer: "Wavetool project",
    description: "Command-line audio converter.",
    hfRepo: "",
    license: "MIT",
    tags: ["audio", "cli"],
    minRamGb: 1,
    recommendedRamGb: 2,
    appleSiliconOptimized: false,
    executor: { binaryName: "wavetool", installHint: "brew install wavetool" },
    quants: [
      {
        quantId: "brew",
        label: "Homebrew",
        fileName: "wavetool",
        fileSizeGb: 0.01,
        downloadUrl: "brew://wavetool",
        format: "brew",
      },
    ],
  },
  {
    model_id: "folio-reader",
    model_name: "Folio Reader",
    type: "model",
    category: "ocr_document",
    developer: "Folio",
    description: "Reads scanned pages.",
    hf_repo: "folio/folio-reader",
    license: "MIT",
    tags: ["ocr"],
    use_cases: ["Invoices"],
    min_ram_gb: 2,
    recommended_ram_gb: 4,
    apple_silicon_optimized: false,
    support_file_formats: [".pdf", ".png"],
    quants: [
      {
        quant_id: "q4",
        label: "Q4",
        file_name: "folio-reader-q4.bin",
        file_size_gb: 1.5,
        download_url: "{{base}}/files/folio-reader-q4.bin",
        format: "gguf",
      },
    ],
  },
  {
    modelId: "no-domain-notes",
    modelName: "No Domain Notes",
    developer: "Misc Co",
    description: "An entry without a category.",
    hfRepo: "misc/no-domain-notes",
    license: "MIT",
    minRamGb: 2,
    recommendedRamGb: 4,
    appleSiliconOptimized: false,
    quants: [],
  },
  {
    model_id: "size-as-text",
    model_name: "Size As Text",
    category: "language",
    developer: "Misc Co",
    description: "An entry whose file size is a string.",
    hf_repo: "misc/size-as-text",
    license: "MIT",
    min_ram_gb: 2,
    recommended_ram_gb: 4,
    apple_silicon_optimized: false,
    quants: [
      {
        quant_id: "q4",
        label: "Q4",
        file_name: "size-as-text.bin",
        file_size_gb: "1.5",
        download_url: "{{base}}/files/size-as-text.bin",
        format: "gguf",
      },
    ],
  },
];

export const readmes = {
  "echo-transcribe": [
    "# Echo Transcribe",
    "",
    "Fast **speech to text** on your own machine.",
    "",
    "<script>window.__pwned=1</script>",
    '<img src=x onerror="window.__pwned=2">',
    "",
    "- [site](https://example.test/)",
    "- [bad](javascript:alert(1))",
    "- [data](data:text/html,hi)",
    "",
  ].join("\n"),
};

export const manifests = {
  "echo-transcribe": {
    modelId: "echo-transcribe",
    version: "1.2.0",
    files: [{ name: "echo-transcribe-q4.bin", url: "{{base}}/files/echo-transcribe-q4.bin" }],
  },
};

const generatedQuant = (n) => ({
  quantId: "q4",
  label: "Q4",
  fileName: `generated-${n}.bin`,
  fileSizeGb: 1.25,
  downloadUrl: `{{base}}/files/generated-${n}.bin`,
  format: "gguf",
});

// A catalog of `count` generated entries in varied domains, names and tags,
// for lists and benchmarks. The letter "x" appears in every tenth entry only
// (its "xylo" tag), so searching for it narrows the list to a tenth.
export function generatedCatalog(count) {
  const domains = ["speech", "image", "ocr_document", "utility", "language", "video", "music"];
  const first = ["Amber", "Brisk", "Cobalt", "Dune", "Ember", "Fable", "Glint", "Harbor", "Iris"];
  const second = ["Murmur", "Canvas", "Reader", "Signal", "Lens", "Scribe", "Tune", "Atlas"];
  const tags = ["fast", "small", "accurate", "multilingual", "offline", "quantized", "beta"];
  return Array.from({ length: count }, (_, i) => {
    const n = String(i).padStart(5, "0");
    return {
      modelId: `generated-${n}`,
      modelName: `${first[i % first.length]} ${second[(i * 7) % second.length]} ${n}`,
      kind: i % 13 === 0 ? "tool" : "model",
      category: domains[i % domains.length],
      developer: `Studio ${i % 17}`,
      description: `Generated entry ${n} for long lists.`,
      hfRepo: `generated/entry-${n}`,
      license: ["MIT", "GPL-3.0", "AGPL-3.0", "Apache-2.0"][i % 4],
      tags: [tags[i % tags.length], tags[(i * 3 + 1) % tags.length], ...(i % 10 === 0 ? ["xylo"] : [])],
      minRamGb: 2 + (i % 4) * 2,
      recommendedRamGb: 4 + (i % 4) * 4,
      appleSiliconOptimized: i % 2 === 0,
      quants: [generatedQuant(n)],
    };
  });
}
