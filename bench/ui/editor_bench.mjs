// Typing in big files in the Files screen's editor dialog, measured in the
// desktop program under a virtual display (scripts/bench-ui.sh), against a
// 10 KB text in the same round, sizes interleaved:
//  - for the text area (a .txt file) and the highlighted code block (a .ts
//    file), texts of 10 KB and of each size in BENCH_SIZES_KB: the file is
//    opened in the editor dialog, then each of BENCH_KEYS keystrokes (an
//    inserted "x" at the end, as typing inserts it) is timed until the frame
//    after the one that drew it has begun;
//  - opening the largest text: from the click on its row until the preview
//    card shows its first lines, then from the click on the card until the
//    editor holds the whole text.
// Times are taken in the page (performance.now). BENCH_QUICK=1 runs once with
// 10 KB and 128 KiB; BENCH_ROUNDS, BENCH_SIZES_KB (sizes up to the editors'
// limit, default 20, 64 and 128: the largest coloured size, a plain one and
// the limit), BENCH_KEYS and BENCH_TIMEOUT_MS change the
// defaults.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { newHome, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { frameWatch, ratio, runInPage, stats } from "./page_timing.mjs";

const quick = process.env.BENCH_QUICK === "1";
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS ?? 3);
const keys = Number(process.env.BENCH_KEYS ?? (quick ? 2 : 5));
const timeoutMs = Number(process.env.BENCH_TIMEOUT_MS ?? 120_000);
const BASE_KB = 10;
// The largest size is the editors' limit (TEXT_LENGTH_LIMIT).
const sizesKb = (process.env.BENCH_SIZES_KB ?? (quick ? "128" : "20,64,128")).split(",").map(Number);

const home = newHome();
const project = join(home, "project");
mkdirSync(project, { recursive: true });
const line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
const fn = (i) => `export function step${i}(value: number): number {\n  const next = value * ${i} + 1;\n  return next % 7 === 0 ? next : step${i}(next - 1);\n}\n\n`;
const files = [];
for (const kb of [BASE_KB, ...sizesKb]) {
  const length = kb * 1024;
  const text = line.repeat(Math.ceil(length / line.length)).slice(0, length);
  let code = "";
  for (let i = 0; code.length < length; i++) code += fn(i);
  code = code.slice(0, length);
  for (const [kind, ext, body] of [
    ["text area", "txt", text],
    ["code block", "ts", code],
  ]) {
    const path = join(project, `size-${String(kb).padStart(5, "0")}.${ext}`);
    writeFileSync(path, body);
    files.push({ kb, kind, path, length });
  }
}

const helpers = `
  ${frameWatch(timeoutMs)}
  const q = (css) => document.querySelector(css);
  const row = (path) => q('[data-testid=file-tree-row][data-path="' + path + '"]');`;

// Opens the file in the editor dialog, then types at the end of its text.
const typeIn = ({ path, length, kind }) => `${helpers}
  const editorCss = ${JSON.stringify(kind === "text area" ? "[data-testid=plain-text-editor]" : "[data-testid=code-editor]")};
  const textOf = (el) => el === null ? -1 : ${kind === "text area" ? "el.value.length" : 'el.textContent.length'};
  const card = await watch(() => row(${JSON.stringify(path)}).click(),
    () => q("[data-testid=preview-card-name]")?.textContent === ${JSON.stringify(path.split("/").at(-1))},
    () => "no card for the file");
  if (card.error) return card;
  const preview = q("[data-testid=text-preview]") === null ? null : card.ms;
  const open = await watch(() => q("[data-testid=preview-card]").click(),
    () => textOf(q(editorCss)) === ${length},
    () => "the editor did not hold the whole text: " + textOf(q(editorCss)));
  if (open.error) return open;
  const box = q(editorCss);
  box.focus();
  if (box.setSelectionRange) box.setSelectionRange(box.value.length, box.value.length);
  else {
    const range = document.createRange();
    const last = box.querySelector("code") ?? box;
    range.selectNodeContents(last);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }
  const typed = [];
  for (let i = 1; i <= ${keys}; i++) {
    const k = await watch(() => document.execCommand("insertText", false, "x"),
      () => textOf(q(editorCss)) === ${length} + i && q("[data-testid=file-editor-dialog]")?.textContent.includes("Save"),
      () => "the keystroke was not taken: " + textOf(q(editorCss)));
    if (k.error) return k;
    typed.push(k.ms);
  }
  typed.sort((a, b) => a - b);
  return { preview, open: open.ms, key: typed[Math.floor(typed.length / 2)] };`;

let app;
try {
  app = await startApp({ home });
  const d = app.driver;
  await d.manage().setTimeouts({ script: timeoutMs * 3 });
  await d.executeScript(`localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project)})`);
  const freshPage = async () => {
    await d.executeScript('location.hash = "#/file-mode"');
    await d.navigate().refresh();
    await waitFor(() => d.executeScript(`return !!document.querySelector('[data-path="${files[0].path}"]')`), {
      timeout: timeoutMs,
      what: "the tree",
    });
  };
  const key = new Map(files.map((f) => [f.path, []]));
  const open = new Map(files.map((f) => [f.path, []]));
  const preview = [];
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    // The 10 KB texts between every other size, the order turned every round.
    const order = files.filter((f) => f.kb !== BASE_KB);
    if (round % 2 !== 0) order.reverse();
    const base = files.filter((f) => f.kb === BASE_KB);
    for (const f of order) {
      for (const g of [base.find((b) => b.kind === f.kind), f]) {
        await freshPage();
        const r = await runInPage(d, `typing in ${g.path}`, typeIn(g));
        if (round < 0) continue;
        key.get(g.path).push(r.key);
        if (g.kb !== BASE_KB) open.get(g.path).push(r.open);
        if (g.kb === sizesKb.at(-1) && g.kind === "text area" && r.preview !== null) preview.push(r.preview);
      }
    }
  }
  const out = {};
  for (const f of files.filter((x) => x.kb !== BASE_KB)) {
    const base = files.find((b) => b.kb === BASE_KB && b.kind === f.kind);
    // Each size ran right after a 10 KB text of its kind: the pairs of one page each.
    out[`${f.kind}, ${f.kb} KiB`] = {
      "keystroke to the next frame, ms": stats(key.get(f.path)),
      [`/ ${BASE_KB} KB (goal 2.0)`]: ratio(key.get(f.path), pairedBase(key.get(base.path), f)),
      "click on the card to the whole text in the editor, ms": stats(open.get(f.path)),
    };
  }
  for (const kind of ["text area", "code block"]) {
    const base = files.find((b) => b.kb === BASE_KB && b.kind === kind);
    out[`${kind}, ${BASE_KB} KB, keystroke to the next frame, ms`] = stats(key.get(base.path));
  }
  if (preview.length > 0) out[`click on the ${sizesKb.at(-1)} KiB text's row to its preview, ms`] = stats(preview);
  console.log(JSON.stringify({ [`editor dialog, typing, ${rounds} rounds of ${keys} keys`]: out }, null, 2));

  // The 10 KB runs of a kind, in order, one per size per round: those paired with size f.
  function pairedBase(baseRuns, f) {
    const per = sizesKb.length;
    const at = sizesKb.indexOf(f.kb);
    const paired = [];
    for (let r = 0; r < rounds; r++) {
      const slot = r % 2 === 0 ? at : per - 1 - at;
      paired.push(baseRuns[r * per + slot]);
    }
    return paired;
  }
} catch (e) {
  console.error(`editor bench failed: ${e.stack || e}`);
  process.exitCode = 1;
} finally {
  if (app) await app.stop();
}
