// The Files tree with large folders, measured in the desktop program under a
// virtual display (scripts/bench-ui.sh), each figure against a baseline taken
// in the same page of the same round, big and small runs interleaved:
//  - the first expansion of a folder of BENCH_ENTRIES files: from the click on
//    its row until its first entries are drawn and the next frame has begun,
//    against the listing call of that folder alone (the same command through
//    the bridge), and against the same expansion of a folder of 5 files;
//  - a Shift selection across all of a folder's files: from the Shift-click on
//    the last file until the header reads "N files selected" and the next
//    frame has begun, against the same selection in the folder of 5 files;
//  - a refresh with 20 folders of 50 files expanded: from the click on
//    "Refresh" until the status line is gone and the next frame begun.
// Times are taken in the page (performance.now). BENCH_QUICK=1 runs once with
// 1,000 files; BENCH_ENTRIES (default 5,000), BENCH_ROUNDS and
// BENCH_TIMEOUT_MS change the defaults.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { newHome, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { frameWatch, ratio, runInPage, stats } from "./page_timing.mjs";

const quick = process.env.BENCH_QUICK === "1";
const entries = Number(process.env.BENCH_ENTRIES ?? (quick ? 1000 : 5000));
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS ?? 5);
const timeoutMs = Number(process.env.BENCH_TIMEOUT_MS ?? 60_000);
const SMALL = 5;
const FOLDERS = 20;
const FILES_PER_FOLDER = 50;

const home = newHome();
const project = join(home, "project");
const name = (i) => `file-${String(i).padStart(5, "0")}.txt`;
const fill = (folder, count) => {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(folder, name(i)), "");
};
const big = join(project, "big");
const small = join(project, "small");
fill(big, entries);
fill(small, SMALL);
const folders = [];
for (let f = 0; f < FOLDERS; f++) {
  const folder = join(project, `folder-${String(f).padStart(2, "0")}`);
  folders.push(folder);
  fill(folder, FILES_PER_FOLDER);
}

// In the page: `watch(start, ready, describe)` resolves {ms} once `ready()`
// holds and the next frame has begun, or {error} at the deadline.
const helpers = `
  ${frameWatch(timeoutMs)}
  const row = (path) => document.querySelector('[data-testid=file-tree-row][data-path="' + path + '"]');
  const click = (el, shiftKey = false) =>
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey }));
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
  const body = () => document.querySelector("[data-testid=file-tree-body]");`;

// The listing alone, then the first expansion of the folder in the tree.
const expand = (folder) => `${helpers}
  const t = performance.now();
  await window.__CORVANE__.invoke("fs_list_dir", { path: ${JSON.stringify(folder)} });
  const listing = performance.now() - t;
  await frame();
  const folder = row(${JSON.stringify(folder)});
  if (!folder) return { error: "no row for the folder" };
  const r = await watch(() => click(folder), () => row(${JSON.stringify(join(folder, name(0)))}) !== null,
    () => "the folder's entries were not drawn");
  return r.error ? r : { ms: r.ms, listing };`;

// The first file clicked, the tree scrolled down to the last one, then the clock starts.
const shiftSelect = (folder, count) => `${helpers}
  click(row(${JSON.stringify(join(folder, name(0)))}));
  await frame();
  const last = ${JSON.stringify(join(folder, name(count - 1)))};
  const t = performance.now();
  while (row(last) === null && performance.now() - t < ${timeoutMs}) {
    body().scrollTop += body().clientHeight / 2;
    await frame();
  }
  if (row(last) === null) return { error: "the last row never came into view" };
  const header = () => document.querySelector("[data-testid=selection-grid-header]")?.textContent;
  return watch(() => click(row(last), true),
    () => row(last)?.getAttribute("aria-selected") === "true" && header() === "${count} files selected",
    () => "the selection was not drawn: " + header());`;

// Closes the folder again, from the top of the tree.
const collapse = (folder) => `${helpers}
  body().scrollTop = 0;
  await frame();
  click(row(${JSON.stringify(folder)}));
  await frame();
  return { ms: 0 };`;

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
  const inPage = (what, body) => runInPage(d, what, body);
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

  const m = { expand: [], listing: [], expandSmall: [], shift: [], shiftSmall: [], refresh: [] };
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    await freshPage();
    // Big first in even rounds, small first in odd ones.
    const order = round % 2 === 0 ? [big, small] : [small, big];
    const got = {};
    for (const folder of order) {
      const count = folder === big ? entries : SMALL;
      const e = await inPage("expanding a folder", expand(folder));
      const s = await inPage("a Shift selection", shiftSelect(folder, count));
      await inPage("closing the folder", collapse(folder));
      got[folder] = { e, s };
    }
    // The twenty others opened, then a refresh.
    for (const folder of folders) {
      await rowShown(folder);
      await d.executeScript(`document.querySelector('[data-testid=file-tree-row][data-path="${folder}"]').click()`);
      await rowShown(join(folder, name(0)));
      await d.executeScript(`document.querySelector('[data-testid=file-tree-body]').scrollTop = 1e9`);
    }
    const r = await inPage("a refresh", refresh);
    if (round < 0) continue;
    m.expand.push(got[big].e.ms);
    m.listing.push(got[big].e.listing);
    m.expandSmall.push(got[small].e.ms);
    m.shift.push(got[big].s.ms);
    m.shiftSmall.push(got[small].s.ms);
    m.refresh.push(r.ms);
  }
  console.log(
    JSON.stringify(
      {
        [`files tree, a folder of ${entries} files against one of ${SMALL}`]: {
          runs: rounds,
          [`first expansion of ${entries} files, click to entries drawn, ms`]: stats(m.expand),
          [`listing call of ${entries} files alone, ms`]: stats(m.listing),
          [`first expansion of ${SMALL} files, ms`]: stats(m.expandSmall),
          "expansion / listing call (goal 2.0)": ratio(m.expand, m.listing),
          [`expansion / ${SMALL} files (goal 1.5)`]: ratio(m.expand, m.expandSmall),
          [`Shift selection of ${entries} files to "${entries} files selected" drawn, ms`]: stats(m.shift),
          [`Shift selection of ${SMALL} files, ms`]: stats(m.shiftSmall),
          [`Shift selection / ${SMALL} files`]: ratio(m.shift, m.shiftSmall),
          [`refresh with ${FOLDERS} folders of ${FILES_PER_FOLDER} files expanded, ms`]: stats(m.refresh),
        },
      },
      null,
      2,
    ),
  );
} catch (e) {
  console.error(`files bench failed: ${e.stack || e}`);
  process.exitCode = 1;
} finally {
  if (app) await app.stop();
}
