// The Models screen with a long catalog, measured in the desktop program under
// a virtual display (scripts/bench-ui.sh) against the catalog fake on loopback:
//  - first paint of the catalog list: from the navigation to #/models-mode
//    until the "Catalog" heading and at least BENCH_MIN_CARDS cards
//    ([data-testid=catalog-card]) are drawn, each run in a freshly loaded page;
//  - one search keystroke: from the input event of one letter in the search
//    field until the narrowed list is drawn. The letter matches a tenth of the
//    entries (see generatedCatalog).
// Times are taken in the page (performance.now, and the frame after the change
// is seen). BENCH_QUICK=1 runs once; BENCH_ENTRIES, BENCH_ROUNDS,
// BENCH_MIN_CARDS and BENCH_TIMEOUT_MS change the defaults.
import { startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { frameWatch, stats } from "./page_timing.mjs";
import { startCatalogFake } from "../../tests/e2e/fakes/catalog.mjs";
import { generatedCatalog } from "../../tests/e2e/fakes/catalog-fixtures.mjs";

const quick = process.env.BENCH_QUICK === "1";
const entries = Number(process.env.BENCH_ENTRIES ?? 2000);
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS ?? 7);
const minCards = Number(process.env.BENCH_MIN_CARDS ?? 10);
const timeoutMs = Number(process.env.BENCH_TIMEOUT_MS ?? 30_000);
const settleMs = quick ? 200 : 1000;
const query = "x";

const card = '[data-testid="catalog-card"]';
const searchField = 'input[placeholder="Search by name, domain, tags..."]';

// In the page: resolves {ms, ...} once `ready()` answers true and the next
// frame has begun (the one after the change was drawn), or {error} at the
// deadline. `start` runs first; its time is the origin.
const pageHelpers = `
  ${frameWatch(timeoutMs)}
  const cards = () => document.querySelectorAll(${JSON.stringify(card)});
  const heading = () => Array.from(document.querySelectorAll("h1,h2,h3,h4,h5,h6,[role=heading]"))
    .some((h) => /^\\s*Catalog\\b/.test(h.textContent));`;

const firstPaint = `${pageHelpers}
  const r = await watch(
    () => { location.hash = "#/models-mode"; },
    () => heading() && cards().length >= ${minCards},
    () => ${JSON.stringify(`the catalog list did not show within ${timeoutMs} ms: `)} +
      cards().length + ${JSON.stringify(` cards (${card}, wanted ${minCards}), "Catalog" heading `)} +
      (heading() ? "present" : "missing") + ", at " + location.hash);
  return { ...r, cards: cards().length };`;

const keystroke = `${pageHelpers}
  const input = document.querySelector(${JSON.stringify(searchField)});
  if (!input) return { error: ${JSON.stringify(`no search field (${searchField})`)} };
  // The cards on screen: their number and the text of the first ones.
  const shown = () => { const c = cards(); return c.length + "|" +
    Array.from(c).slice(0, 20).map((e) => e.textContent).join("\\u0001"); };
  const before = shown();
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const r = await watch(
    () => { setValue.call(input, ${JSON.stringify(query)});
            input.dispatchEvent(new Event("input", { bubbles: true })); },
    // Some cards match: an emptied list on the way is not the result.
    () => cards().length > 0 && shown() !== before,
    () => ${JSON.stringify(`the list did not change within ${timeoutMs} ms of typing "${query}": `)} +
      cards().length + " cards");
  return { ...r, cards: cards().length };`;

const fake = await startCatalogFake({ catalog: generatedCatalog(entries) });
let app;
try {
  app = await startApp({ env: { CATALOG_API_BASE_URL: fake.url } });
  const d = app.driver;
  // The page gives up first, with a reason; this only catches a page that
  // stopped answering.
  await d.manage().setTimeouts({ script: timeoutMs + 15_000 });
  const inPage = async (what, body) => {
    const r = await d.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`,
    );
    if (r.error) {
      const asked = fake.requests.filter((q) => q.target === "/api/catalog").length;
      throw new Error(`${what}: ${r.error} (the catalog was asked for ${asked} times)`);
    }
    return r;
  };
  const freshPage = async () => {
    // Away from the screen first, so the reload does not land on it.
    await d.executeScript('location.hash = "#/logs-mode"');
    await d.navigate().refresh();
    const header = "return !!document.querySelector('[data-testid=shell-header]')";
    await waitFor(() => d.executeScript(header), { timeout: timeoutMs, what: "the page after a reload" });
  };

  const paint = [];
  const search = [];
  const cardsShown = { paint: 0, search: 0 };
  // Full runs begin with a round that is not counted.
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    await freshPage();
    const p = await inPage("first paint", firstPaint);
    await new Promise((r) => setTimeout(r, settleMs));
    const s = await inPage("search keystroke", keystroke);
    if (round < 0) continue;
    paint.push(p.ms);
    search.push(s.ms);
    cardsShown.paint = p.cards;
    cardsShown.search = s.cards;
  }

  console.log(
    JSON.stringify(
      {
        [`models screen, ${entries} catalog entries`]: {
          runs: rounds,
          "navigation to the catalog list drawn, ms": stats(paint),
          [`one search keystroke ("${query}") to the list drawn again, ms`]: stats(search),
          "cards on screen, first paint / after the keystroke": `${cardsShown.paint} / ${cardsShown.search}`,
        },
      },
      null,
      2,
    ),
  );
} catch (e) {
  console.error(`models bench failed: ${e.stack || e}`);
  process.exitCode = 1;
} finally {
  if (app) await app.stop();
  await fake.close();
}
