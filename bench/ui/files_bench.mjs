// The Files tree with large folders, measured in the desktop program under a
// virtual display (scripts/bench-ui.sh):
//  - expanding a folder of BENCH_ENTRIES files: from the click on its row
//    until its first entries are drawn (the listing through the core and the
//    paint), each run in a freshly loaded page;
//  - a Shift selection across all of them: from the click on the first file
//    to the Shift-click on the last until the last row is drawn selected;
//  - a refresh with 20 folders of 50 files expanded: from the click on
//    "Refresh" until the status line is gone and the next frame begun.
// Times are taken in the page (performance.now). BENCH_QUICK=1 runs once;
// BENCH_ENTRIES, BENCH_ROUNDS and BENCH_TIMEOUT_MS change the defaults.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { newHome, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { frameWatch, runInPage, stats } from "./page_timing.mjs";

const quick = process.env.BENCH_QUICK === "1";
const entries = Number(process.env.BENCH_ENTRIES ?? 10_000);
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS ?? 5);
const timeoutMs = Number(process.env.BENCH_TIMEOUT_MS ?? 60_000);
const FOLDERS = 20;
const FILES_PER_FOLDER = 50;

const home = newHome();
const project = join(home, "project");
const big = join(project, "big");
const name = (i) => `file-${String(i).padStart(5, "0")}.txt`;
mkdirSync(big, { recursive: true });
for (let i = 0; i < entries; i++) writeFileSync(join(big, name(i)), "");
const folders = [];
for (let f = 0; f < FOLDERS; f++) {
  const folder = join(project, `folder-${String(f).padStart(2, "0")}`);
  folders.push(folder);
  mkdirSync(folder);
  for (let i = 0; i < FILES_PER_FOLDER; i++) writeFileSync(join(folder, name(i)), "");
}

// In the page: `watch(start, ready, describe)` resolves {ms} once `ready()`
// holds and the next frame has begun, or {error} at the deadline.
const helpers = `
  ${frameWatch(timeoutMs)}
  const row = (path) => document.querySelector('[data-testid=file-tree-row][data-path="' + path + '"]');
  const click = (el, shiftKey = false) =>
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey }));
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));`;

const expand = `${helpers}
  const folder = row(${JSON.stringify(big)});
  if (!folder) return { error: "no row for the big folder" };
  return watch(() => click(folder), () => row(${JSON.stringify(join(big, name(0)))}) !== null,
    () => "the folder's entries were not drawn");`;

const shiftSelect = `${helpers}
  click(row(${JSON.stringify(join(big, name(0)))}));
  await frame();
  const body = document.querySelector("[data-testid=file-tree-body]");
  const last = ${JSON.stringify(join(big, name(entries - 1)))};
  // Down to the last row, then the clock starts.
  const t = performance.now();
  while (row(last) === null && performance.now() - t < ${timeoutMs}) {
    body.scrollTop = body.scrollHeight;
    await frame();
  }
  if (row(last) === null) return { error: "the last row never came into view" };
  return watch(() => click(row(last), true), () => row(last)?.getAttribute("aria-selected") === "true",
    () => "the last row was not drawn selected");`;

const refresh = `${helpers}
  const status = () => document.querySelector("[data-testid=files-status]");
  const button = document.querySelector("button[aria-label=Refresh]");
  let seen = false;
  return watch(() => { button.click(); seen = status() !== null; },
    () => seen && status() === null, () => "the refresh did not end: " + (status()?.textContent ?? "no status"));`;

let app;
try {
  app = await startApp({ home });
  const d = app.driver;
  await d.manage().setTimeouts({ script: timeoutMs + 15_000 });
  const inPage = async (what, body) => (await runInPage(d, what, body)).ms;
  const rowShown = (path) =>
    waitFor(() => d.executeScript(`return !!document.querySelector('[data-testid=file-tree-row][data-path="${path}"]')`), {
      timeout: timeoutMs,
      what: `the row of ${path}`,
    });
  await d.executeScript(`localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project)})`);
  const freshPage = async () => {
    await d.executeScript('location.hash = "#/file-mode"');
    await d.navigate().refresh();
    await rowShown(big);
  };

  const expanded = [];
  const selected = [];
  const refreshed = [];
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    await freshPage();
    const e = await inPage("expanding the big folder", expand);
    const s = await inPage("a Shift selection", shiftSelect);
    // The big folder closed again, then the twenty others opened.
    await d.executeScript(`document.querySelector('[data-testid=file-tree-body]').scrollTop = 0`);
    await rowShown(big);
    await d.executeScript(
      `document.querySelector('[data-testid=file-tree-row][data-path="${big}"]').click()`,
    );
    for (const folder of folders) {
      await rowShown(folder);
      await d.executeScript(`document.querySelector('[data-testid=file-tree-row][data-path="${folder}"]').click()`);
      await rowShown(join(folder, name(0)));
      await d.executeScript(`document.querySelector('[data-testid=file-tree-body]').scrollTop = 1e9`);
    }
    const r = await inPage("a refresh", refresh);
    if (round < 0) continue;
    expanded.push(e);
    selected.push(s);
    refreshed.push(r);
  }
  console.log(
    JSON.stringify(
      {
        [`files tree, a folder of ${entries} files`]: {
          runs: rounds,
          "click on the folder to its entries drawn, ms": stats(expanded),
          "Shift selection of all its files to the last row drawn selected, ms": stats(selected),
          [`refresh with ${FOLDERS} folders of ${FILES_PER_FOLDER} files expanded, ms`]: stats(refreshed),
        },
      },
      null,
      2,
    ),
  );
} catch (e) {
  console.error(`files bench failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  if (app) await app.stop();
}
