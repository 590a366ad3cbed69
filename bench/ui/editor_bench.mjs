// Big files in the Files screen's editor dialog, measured in the desktop program
// under a virtual display (scripts/bench-ui.sh):
//  - a text file just under the 8 MiB limit (1 MiB with BENCH_QUICK=1): from the click on its row until
//    the preview card shows its first lines, then from the click on the card
//    until the editor holds the whole text;
//  - one keystroke at the end of that text until the next frame;
//  - a code file of BENCH_CODE_KB KiB (coloured): from the click on the card
//    until the highlighted editor is drawn.
// Each round starts from a freshly loaded page. Times are taken in the page
// (performance.now). BENCH_QUICK=1 runs once; BENCH_ROUNDS, BENCH_CODE_KB and
// BENCH_TIMEOUT_MS change the defaults.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { newHome, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { frameWatch, runInPage, stats } from "./page_timing.mjs";

const quick = process.env.BENCH_QUICK === "1";
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS ?? 5);
const codeKb = Number(process.env.BENCH_CODE_KB ?? 64);
const timeoutMs = Number(process.env.BENCH_TIMEOUT_MS ?? 120_000);

const home = newHome();
const project = join(home, "project");
mkdirSync(project, { recursive: true });
const textPath = join(project, "big.txt");
const line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
// Just under the editors' limit; the quick pass (a smoke run) takes 1 MiB.
const textLength = quick ? 1 << 20 : 8_388_608 - 4096;
writeFileSync(textPath, line.repeat(Math.ceil(textLength / line.length)).slice(0, textLength));
const codePath = join(project, "big.ts");
const fn = (i) => `export function step${i}(value: number): number {\n  const next = value * ${i} + 1;\n  return next % 7 === 0 ? next : step${i}(next - 1);\n}\n\n`;
let code = "";
for (let i = 0; code.length < codeKb * 1024; i++) code += fn(i);
writeFileSync(codePath, code);

const helpers = `
  ${frameWatch(timeoutMs)}
  const q = (css) => document.querySelector(css);
  const row = (path) => q('[data-testid=file-tree-row][data-path="' + path + '"]');`;

const openText = `${helpers}
  const preview = await watch(() => row(${JSON.stringify(textPath)}).click(),
    () => (q("[data-testid=text-preview]")?.textContent ?? "").startsWith("The quick brown fox"),
    () => "the preview card did not show the text");
  if (preview.error) return preview;
  const editor = await watch(() => q("[data-testid=preview-card]").click(),
    () => q("[data-testid=plain-text-editor]")?.value.length === ${textLength},
    () => "the editor did not hold the whole text: " + (q("[data-testid=plain-text-editor]")?.value.length ?? "no editor"));
  if (editor.error) return editor;
  const box = q("[data-testid=plain-text-editor]");
  box.focus();
  box.setSelectionRange(box.value.length, box.value.length);
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  const key = await watch(() => { setValue.call(box, box.value + "x"); box.dispatchEvent(new Event("input", { bubbles: true })); },
    () => q("[data-testid=file-editor-dialog]")?.textContent.includes("Save"),
    () => "the edit was not taken");
  if (key.error) return key;
  return { preview: preview.ms, editor: editor.ms, key: key.ms };`;

const openCode = `${helpers}
  const card = await watch(() => row(${JSON.stringify(codePath)}).click(),
    () => q("[data-testid=preview-card]")?.textContent.includes("big.ts"), () => "no card for the code file");
  if (card.error) return card;
  return watch(() => q("[data-testid=preview-card]").click(),
    () => q("[data-testid=code-editor] .hljs-keyword") !== null,
    () => "the code editor was not drawn highlighted");`;

let app;
try {
  app = await startApp({ home });
  const d = app.driver;
  await d.manage().setTimeouts({ script: timeoutMs * 3 });
  const inPage = (what, body) => runInPage(d, what, body);
  await d.executeScript(`localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project)})`);
  const freshPage = async () => {
    await d.executeScript('location.hash = "#/file-mode"');
    await d.navigate().refresh();
    await waitFor(() => d.executeScript(`return !!document.querySelector('[data-path="${codePath}"]')`), {
      timeout: timeoutMs,
      what: "the tree",
    });
  };
  const preview = [];
  const editor = [];
  const key = [];
  const codeOpen = [];
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    await freshPage();
    const t = await inPage("the big text", openText);
    await freshPage();
    const c = await inPage("the code file", openCode);
    if (round < 0) continue;
    preview.push(t.preview);
    editor.push(t.editor);
    key.push(t.key);
    codeOpen.push(c.ms);
  }
  console.log(
    JSON.stringify(
      {
        [`editor dialog, a text of ${textLength} characters and ${codeKb} KiB of code`]: {
          runs: rounds,
          "click on the row to the preview card's text, ms": stats(preview),
          "click on the card to the whole text in the editor, ms": stats(editor),
          "one keystroke at the end to the next frame, ms": stats(key),
          "click on the card to the highlighted code editor, ms": stats(codeOpen),
        },
      },
      null,
      2,
    ),
  );
} catch (e) {
  console.error(`editor bench failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  if (app) await app.stop();
}
