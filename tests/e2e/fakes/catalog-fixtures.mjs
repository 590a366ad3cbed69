// A small model catalog for the catalog fake (fakes/catalog.mjs): pass the
// exports as they are, `startCatalogFake(fixtures)`. Download addresses hold
// `{{base}}`, which the fake replaces with its own address.
//
// The core reads entries with either key spelling but drops those that miss a
// required field or give one with the wrong type: of the six entries below,
// "no-domain-notes" (no category) and "size-as-text" (file_size_gb "1.5") never
// reach the page.
//
// `withClipper` is the same set plus a tool that really installs and runs.

import { zipArchive } from "./zip.mjs";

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

// A stand-in video tool, a POSIX shell script: "clipper [-i INPUT]... [-q N]
// [--format F] [--fast] OUTPUT" writes the line "clipper <format>
// quality=<N> <normal|fast>" (with " seconds=<N>" when --seconds=N is given)
// and then the inputs, in order, to OUTPUT. It
// prints a progress line to stdout about every 0.5 s, so a run lasts long enough
// to be watched. With --fail it stops
// with "encoder crashed at frame 42" on stderr (exit 3); with --need-module it
// fails as a Python tool without the module "fakemod" does (exit 1).
export const clipperScript = String.raw`#!/bin/sh
# A stand-in video tool: joins its inputs into one output file.
#   clipper [-i INPUT]... [-q QUALITY] [--format FORMAT] [--seconds=N] [--fast] [--fail] [--need-module] OUTPUT
# Progress lines go to stdout about every 0.5 s, errors to stderr. --fail makes
# the encoder crash; --need-module fails the way a Python tool missing a module does.
usage() { echo "usage: clipper [-i INPUT]... [-q QUALITY] [--format FORMAT] [--fast] OUTPUT" >&2; exit 64; }
options() {
  while [ $# -gt 1 ]; do
    case "$1" in
      -i) [ $# -gt 2 ] || usage; count=$((count + 1)); shift ;;
      -q) [ $# -gt 2 ] || usage; quality=$2; shift ;;
      --format) [ $# -gt 2 ] || usage; format=$2; shift ;;
      --seconds=*) seconds=" seconds=$(echo "$1" | cut -d= -f2)" ;;
      --fast) speed=fast ;;
      --fail) fail=yes ;;
      --need-module) module=yes ;;
      *) echo "clipper: unknown option $1" >&2; usage ;;
    esac
    shift
  done
}
inputs() {
  while [ $# -gt 1 ]; do
    case "$1" in -i|-q|--format) [ "$1" != -i ] || cat -- "$2" || return; shift ;; esac
    shift
  done
}
step() { echo "clipper: $1"; sleep 0.5; }

out=
for out; do :; done
case "$out" in "" | -*) usage ;; esac
quality=50 format=mp4 speed=normal fail=no module=no count=0 seconds=
options "$@"
step "reading $count input(s)"
if [ "$module" = yes ]; then
  echo "Traceback (most recent call last):" >&2
  echo '  File "clipper/encode.py", line 3, in <module>' >&2
  echo "ModuleNotFoundError: No module named 'fakemod'" >&2
  exit 1
fi
step "encoding $format at quality $quality ($speed)"
if [ "$fail" = yes ]; then
  echo "encoder crashed at frame 42" >&2
  exit 3
fi
step "writing $out"
if ! { echo "clipper $format quality=$quality $speed$seconds"; inputs "$@"; } >"$out.part"; then
  rm -f -- "$out.part"
  exit 1
fi
mv -- "$out.part" "$out"
echo "clipper: done"
`;

// The download: the script inside a release folder, beside a read-me. The
// core takes out the entry whose last name is the quant's fileName.
const clipperZip = zipArchive([
  { name: "clipper-1.0/README", data: "clipper 1.0\n" },
  { name: "clipper-1.0/clipper", data: clipperScript, mode: 0o755 },
]);

export const clipper = {
  modelId: "clipper",
  modelName: "Clipper",
  kind: "tool",
  category: "video",
  developer: "Clipper project",
  description: "Joins and re-encodes video clips.",
  hfRepo: "",
  license: "MIT",
  tags: ["video", "cli"],
  minRamGb: 1,
  recommendedRamGb: 2,
  appleSiliconOptimized: false,
  supportFileFormats: [".mp4", ".mkv", ".mov"],
  // validateImport is what makes "No module named" on stderr a
  // RUNTIME_DEP_REQUIRED error.
  executor: { binaryName: "clipper", validateImport: "fakemod", installHint: "Install Clipper from the Models page" },
  quants: [
    {
      quantId: "zip",
      label: "Linux and macOS (zip)",
      fileName: "clipper",
      fileSizeGb: gb(clipperZip.length),
      downloadUrl: "{{base}}/files/clipper.zip",
      format: "zip",
    },
  ],
};

const clipperOutputs = { extension: "mp4", dest: "" };
// All chosen files go in, each after its own "-i".
const allInputs = { strategy: "all_inputs", flag: "-i", placeholder: "{input_file}" };

export const clipperManifest = {
  modelId: "clipper",
  version: "1.0.0",
  actions: [
    {
      id: "convert",
      title: "Convert",
      description: "Join the chosen clips into one video.",
      parameters: [
        {
          key: "output_format",
          type: "select",
          label: "Output format",
          options: [
            { value: "mp4", label: "MP4" },
            { value: "mkv", label: "MKV" },
          ],
          default: "mp4",
        },
        { key: "quality", type: "range", label: "Quality", min: 0, max: 100, step: 1, default: 50 },
        { key: "fast", type: "checkbox", label: "Fast encode", hint: "Lower quality, quicker.", default: false },
      ],
      args_template: ["-i", "{input_file}", "-q", "{quality}", "--format", "{output_format}", "{output_path}"],
      input_binding: allInputs,
      // The output path stays the last argument.
      modifiers: [{ type: "insert_before_last_if", key: "fast", value: true, args: ["--fast"] }],
      outputs: clipperOutputs,
    },
    {
      id: "trim",
      title: "Trim",
      description: "Joins the clips, cut to a length.",
      parameters: [{ key: "seconds", type: "number", label: "Seconds", min: 1, default: 2 }],
      args_template: ["-i", "{input_file}", "--seconds={seconds}", "{output_path}"],
      input_binding: allInputs,
      outputs: clipperOutputs,
    },
    {
      id: "fail",
      title: "Crash the encoder",
      description: "Fails half-way, with a message on stderr.",
      parameters: [],
      args_template: ["-i", "{input_file}", "--fail", "{output_path}"],
      input_binding: allInputs,
      outputs: clipperOutputs,
    },
    {
      id: "need-module",
      title: "Needs a Python module",
      description: "Fails because the module fakemod is missing.",
      parameters: [],
      args_template: ["-i", "{input_file}", "--need-module", "{output_path}"],
      input_binding: allInputs,
      outputs: clipperOutputs,
    },
  ],
};

// The fixtures above plus Clipper, its manifest and its zip: pass it as it is,
// `startCatalogFake(withClipper)`.
export const withClipper = {
  catalog: [...catalog, clipper],
  readmes,
  manifests: { ...manifests, clipper: clipperManifest },
  files: { ...files, "clipper.zip": clipperZip },
};
