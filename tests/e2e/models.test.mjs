// The models screens against the catalog fake: browsing, the detail page,
// installs with their progress, cancelling, uninstalling and the list state
// kept across a restart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { click, isAlive, newHome, pressKeys, screenshot, startApp, waitFor } from "./harness.mjs";
import { startCatalogFake } from "./fakes/catalog.mjs";
import * as fixtures from "./fakes/catalog-fixtures.mjs";

let fake;
before(async () => {
  fake = await startCatalogFake(fixtures);
});
after(async () => fake && (await fake.close()));

const go = (d, hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
// Text content: the driver reads truncated text as empty.
const texts = (d, css) =>
  d.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent)`);
const cardIds = (d, section) =>
  d.executeScript(
    `return [...document.querySelectorAll('[data-testid=${section}] a[href^="#/models-mode/"]')]
      .map((a) => decodeURIComponent(a.getAttribute("href").split("#/models-mode/")[1]));`,
  );
const catalogIds = (d) => cardIds(d, "catalog-section");
const installedIds = (d) => cardIds(d, "installed-section");
const button = (d, text) => d.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`));

// Scrolls the list down until the card is drawn, then brings it to the bottom edge.
const scrollToCard = (d, card) =>
  waitFor(
    () =>
      d.executeScript(`
        const list = document.querySelector("[data-testid=models-scroll]");
        const card = document.querySelector(${JSON.stringify(card)});
        if (!card) { list.scrollTop += 600; return false; }
        card.scrollIntoView({ block: "end" });
        return true;`),
    { what: "the card low in the list" },
  );

async function openList(d) {
  await go(d, "#/models-mode");
  await waitFor(async () => (await catalogIds(d)).length > 0, { what: "the catalog list" });
}

test("browse, read a README, install with progress and uninstall", async () => {
  fake.setThrottle(null);
  const app = await startApp({ env: { CATALOG_API_BASE_URL: fake.url } });
  try {
    const d = app.driver;
    await openList(d);
    assert.deepEqual(await catalogIds(d), ["echo-transcribe", "folio-reader", "pixel-sketch", "wavetool"]);
    assert.deepEqual(await texts(d, "[role=tab]"), ["All", "Speech", "Image", "OCR / Document", "Utility"]);
    await screenshot(d, "models-catalog");

    await click(() => d.findElement(By.css("[data-domain=speech]")));
    await waitFor(async () => (await catalogIds(d)).join() === "echo-transcribe", { what: "the speech tab" });
    await click(() => d.findElement(By.css("[data-domain=all]")));
    const search = d.findElement(By.css('input[placeholder="Search by name, domain, tags..."]'));
    await search.sendKeys("prompt sketch");
    await waitFor(async () => (await catalogIds(d)).join() === "pixel-sketch", { what: "a two-word search" });
    await search.sendKeys(Key.CONTROL, "a", Key.NULL, Key.BACK_SPACE);
    await waitFor(async () => (await catalogIds(d)).length === 4, { what: "the cleared search" });

    await click(() => d.findElement(By.css('[data-model-id="echo-transcribe"]')));
    await waitFor(() => d.findElement(By.css("[data-testid=model-readme] h1")), { what: "the README" });
    const [heading, readmeText] = await d.executeScript(`
      const r = document.querySelector("[data-testid=model-readme]");
      return [r.querySelector("h1").textContent, r.textContent];`);
    assert.equal(heading, "Echo Transcribe");
    assert.match(readmeText, /<script>window.__pwned=1<\/script>/);
    assert.match(readmeText, /<img src=x onerror="window.__pwned=2">/);
    assert.equal(await d.executeScript("return window.__pwned ?? null"), null);
    const hrefs = await d.executeScript(
      "return [...document.querySelectorAll('[data-testid=model-readme] a')].map((a) => a.getAttribute('href'))",
    );
    assert.deepEqual(hrefs, ["https://example.test/", "", ""]);
    assert.match(await d.findElement(By.css("[data-testid=model-chips]")).getText(), /Speech[\s\S]*4–8 GB RAM[\s\S]*GPL-3.0/);
    await screenshot(d, "model-detail");

    // 64 KiB at 16 KiB/s: long enough to watch.
    fake.setThrottle(16 * 1024);
    await click(() => button(d, "Q4 (small) (64 KB)"));
    await waitFor(async () => /^\d+%$/.test(await d.findElement(By.css("[data-testid=install-status]")).getText()), {
      what: "the detail's progress",
    });
    assert.equal(
      await d.executeScript("return document.querySelector('[data-testid=installing-badge]').textContent"),
      "Echo Transcribe",
    );
    await screenshot(d, "model-installing");
    await click(() => d.findElement(By.xpath("//a[normalize-space()='Back']")));
    await waitFor(async () => /^\d+%$/.test(await d.findElement(By.css("[data-testid=installing-status]")).getText()), {
      what: "the Installing card",
    });
    await waitFor(async () => (await installedIds(d)).includes("echo-transcribe"), {
      what: "the model under Installed", timeout: 20_000,
    });
    assert.ok(!(await catalogIds(d)).includes("echo-transcribe"));
    assert.equal((await d.findElements(By.css("[data-testid=installing-badge]"))).length, 0);
    assert.match((await texts(d, "[data-testid=installed-card]")).join("\n"), /Echo Transcribe \(q4\).*· 64 KB/);
    await screenshot(d, "models-installed");

    fake.setThrottle(null);
    await click(() => d.findElement(By.css('[data-testid=installed-section] a[href="#/models-mode/echo-transcribe"]')));
    await waitFor(() => d.findElement(By.css("[data-testid=model-location]")), { what: "the location" });
    await click(() => button(d, "Uninstall"));
    const dialog = await waitFor(() => d.findElement(By.css("[role=alertdialog]")), { what: "the confirmation" });
    assert.deepEqual(
      await texts(d, "[data-testid=uninstall-text]"),
      ["This will permanently delete echo-transcribe (q4) from your disk. This action cannot be undone."],
    );
    await screenshot(d, "model-uninstall");
    await click(() => dialog.findElement(By.xpath(".//button[normalize-space()='Uninstall']")));
    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/models-mode"), { what: "the list" });
    await waitFor(async () => (await catalogIds(d)).includes("echo-transcribe"), { what: "the entry back in the catalog" });
    assert.deepEqual(await installedIds(d), []);
  } finally {
    await app.stop();
  }
});

test("a cancelled install ends quietly; a model link opens its page", async () => {
  fake.setThrottle(64 * 1024);
  const app = await startApp({ env: { CATALOG_API_BASE_URL: fake.url }, args: ["corvane://install/echo-transcribe"] });
  try {
    const d = app.driver;
    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/models-mode/echo-transcribe"), { what: "the link" });
    await waitFor(() => d.findElement(By.css("[data-testid=model-readme] h1")), { what: "the detail page" });
    await click(() => button(d, "Q8 (large) (8 MB)"));
    await waitFor(async () => /^\d+%$/.test(await d.findElement(By.css("[data-testid=install-status]")).getText()), {
      what: "the progress",
    });
    await click(() => button(d, "Cancel"));
    await waitFor(async () => (await d.findElements(By.css("[data-testid=install-progress]"))).length === 0, {
      what: "the install to end",
    });
    await waitFor(() => button(d, "Q8 (large) (8 MB)"), { what: "the quant buttons" });
    assert.equal((await d.findElements(By.css("[role=alert]"))).length, 0);
    assert.equal((await d.findElements(By.css("[data-testid=installing-badge]"))).length, 0);
    await screenshot(d, "model-cancelled");
  } finally {
    fake.setThrottle(null);
    await app.stop();
  }
});

test("an install failing on a card low in the list shows on that card, in view; it stays with that model", async () => {
  // No file is served for the generated entries: every download fails.
  const big = await startCatalogFake({ catalog: fixtures.generatedCatalog(40) });
  const app = await startApp({ env: { CATALOG_API_BASE_URL: big.url } });
  try {
    const d = app.driver;
    await openList(d);
    // The whole placeholder of the search box shows.
    const [needed, room] = await d.executeScript(`
      const input = document.querySelector("input[aria-label='Search models']");
      const style = getComputedStyle(input);
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = style.font;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return [ctx.measureText(input.placeholder).width, room];`);
    assert.ok(needed <= room, `the placeholder needs ${needed} px and has ${room} px`);

    const id = "generated-00030";
    const card = `[data-model-id="${id}"]`;
    await scrollToCard(d, card);
    await click(() => d.findElement(By.css(`${card} button`)));
    const inView = () =>
      d.executeScript(`
        const list = document.querySelector("[data-testid=models-scroll]").getBoundingClientRect();
        const box = document.querySelector(${JSON.stringify(card)}).parentElement.querySelector("[data-testid=install-error]");
        if (!box) return null;
        const r = box.getBoundingClientRect();
        return { text: box.textContent, inView: r.top >= list.top && r.bottom <= list.bottom + 1 };`);
    const shown = await waitFor(inView, { what: "the failure on the card", timeout: 20_000 });
    assert.ok(shown.text.length > 0);
    await waitFor(async () => (await inView()).inView, { what: "the failure in view" });
    assert.equal((await d.findElements(By.css("[data-testid=install-error]"))).length, 1);
    await screenshot(d, "models-install-failed-on-card");

    // Another model's page does not show it; the list still does once the user is back.
    await click(() => d.findElement(By.css('[data-model-id="generated-00031"]')));
    await waitFor(() => d.findElement(By.css("[data-testid=model-detail-screen] h1")), { what: "the other model's page" });
    assert.equal((await d.findElements(By.css("[data-testid=install-error]"))).length, 0);
    await screenshot(d, "models-other-model-no-error");
    await click(() => d.findElement(By.xpath("//a[normalize-space()='Back']")));
    await waitFor(() => d.findElement(By.css(card)), { what: "the list again" });
    await waitFor(() => d.findElement(By.css(`${card} + [data-testid=install-error]`)), { what: "the failure kept" });
  } finally {
    await app.stop();
    await big.close();
  }
});

// Whether the element is inside the list's visible part.
const inList = (d, css) =>
  d.executeScript(
    `const list = document.querySelector("[data-testid=models-scroll]").getBoundingClientRect();
     const el = document.querySelector(arguments[0]);
     if (!el) return false;
     const r = el.getBoundingClientRect();
     return r.top >= list.top && r.bottom <= list.bottom + 1;`,
    css,
  );
const failedBadge = (d) =>
  d.executeScript("return document.querySelector('[data-testid=install-failed-badge]')?.textContent ?? null");

test("an install that fails after some seconds is seen after scrolling up and after visiting another model", async () => {
  // The file comes slowly and the connection breaks after 3 KB: the install fails after about 3 s.
  const id = "generated-00030";
  const slow = await startCatalogFake({
    catalog: fixtures.generatedCatalog(40),
    files: { [`${id}.bin`]: 64 * 1024 },
    throttle: 1024,
  });
  slow.setCutAfter(3 * 1024);
  const app = await startApp({ env: { CATALOG_API_BASE_URL: slow.url } });
  const card = `[data-model-id="${id}"]`;
  const scrollTo = (top) =>
    d.executeScript(
      `const list = document.querySelector("[data-testid=models-scroll]");
       list.scrollTop = arguments[0];
       list.dispatchEvent(new Event("scroll"));`,
      top,
    );
  const d = app.driver;
  const installLowCard = async () => {
    await scrollToCard(d, card);
    await click(() => d.findElement(By.css(`${card} button`)));
    await waitFor(() => d.findElement(By.css("[data-testid=installing-card]")), { what: "the install" });
  };
  try {
    await openList(d);

    // Scrolled up to the top while it downloads: the failure replaces the Installing card there.
    await installLowCard();
    await scrollTo(0);
    await waitFor(() => inList(d, "[data-testid=install-failed-card]"), { what: "the failure at the top", timeout: 20_000 });
    assert.equal((await d.findElements(By.css("[data-testid=installing-card]"))).length, 0);
    const [failure] = await texts(d, "[data-testid=install-failed-text]");
    assert.match(failure, /^Install failed: \S/);
    assert.equal(await failedBadge(d), "Install failed");
    await screenshot(d, "models-late-failure-at-top");

    // Installed again, then another model's page opened meanwhile: the failure waits there
    // in the header, then on the list and on its own model's page.
    await installLowCard();
    assert.equal((await d.findElements(By.css("[data-testid=install-failed-card]"))).length, 0);
    await click(() => d.findElement(By.css('[data-model-id="generated-00031"]')));
    await waitFor(() => d.findElement(By.css("[data-testid=model-detail-screen] h1")), { what: "the other page" });
    await waitFor(async () => (await failedBadge(d)) === "Install failed", {
      what: "the failure in the header",
      timeout: 20_000,
    });
    assert.equal((await d.findElements(By.css("[data-testid=install-error]"))).length, 0);
    await screenshot(d, "models-late-failure-other-page");
    await click(() => d.findElement(By.xpath("//a[normalize-space()='Back']")));
    await waitFor(() => d.findElement(By.css("[data-testid=install-failed-card]")), { what: "the failure on the list" });
    await scrollTo(0);
    await waitFor(() => inList(d, "[data-testid=install-failed-card]"), { what: "the failure in view" });
    await go(d, `#/models-mode/${id}`);
    const shown = await waitFor(() => d.findElement(By.css("[data-testid=install-error]")), { what: "its page's failure" });
    assert.match(await shown.getText(), /\S/);
    await screenshot(d, "models-late-failure-own-page");

    // Read: dismissed, it goes everywhere.
    await click(() => d.findElement(By.css("[data-testid=install-error-dismiss]")));
    await waitFor(async () => (await d.findElements(By.css("[data-testid=install-error]"))).length === 0, {
      what: "the failure dismissed",
    });
    assert.equal(await failedBadge(d), null);
    await openList(d);
    assert.equal((await d.findElements(By.css("[data-testid=install-failed-card]"))).length, 0);
  } finally {
    await app.stop();
    await slow.close();
  }
});

test("a model's page without the catalog says why and loads it again on request", async () => {
  const broken = await startCatalogFake({ ...fixtures, catalog: "this is no catalog" });
  const app = await startApp({ env: { CATALOG_API_BASE_URL: broken.url } });
  try {
    const d = app.driver;
    await go(d, "#/models-mode/echo-transcribe");
    const notice = await waitFor(() => d.findElement(By.css("[data-testid=models-load-error]")), {
      what: "the load failure", timeout: 20_000,
    });
    assert.ok((await notice.getText()).replace("Try again", "").trim().length > 0);
    await screenshot(d, "model-detail-catalog-failed");
    broken.setCatalog(fixtures.catalog);
    await click(() => button(d, "Try again"));
    await waitFor(() => d.findElement(By.css("[data-testid=model-readme] h1")), { what: "the model's page" });
    assert.equal((await d.findElements(By.css("[data-testid=models-load-error]"))).length, 0);
  } finally {
    await app.stop();
    await broken.close();
  }
});

test("the domain filter, the search and the scroll position survive a restart", async () => {
  const big = await startCatalogFake({ catalog: fixtures.generatedCatalog(300) });
  const home = newHome();
  const env = { CATALOG_API_BASE_URL: big.url };
  let app = await startApp({ home, env });
  try {
    const d = app.driver;
    await openList(d);
    await click(() => d.findElement(By.css("[data-domain=image]")));
    await d.findElement(By.css('input[placeholder="Search by name, domain, tags..."]')).sendKeys("a");
    const scrolled = await d.executeScript(`
      const el = document.querySelector("[data-testid=models-scroll]");
      el.scrollTop = 600;
      el.dispatchEvent(new Event("scroll"));
      return el.scrollTop;`);
    assert.ok(scrolled > 300, `the list scrolls (${scrolled})`);
    // Written 200 ms after the last scroll.
    await new Promise((ok) => setTimeout(ok, 400));
    const pid = app.pid;
    pressKeys("ctrl+q");
    await waitFor(() => !isAlive(pid), { what: "the program to end" });
    app.kill();

    app = await startApp({ home, env });
    const d2 = app.driver;
    await openList(d2);
    const selected = await d2.findElement(By.css("[role=tab][aria-selected=true]")).getText();
    assert.equal(selected, "Image");
    const value = await d2.findElement(By.css('input[placeholder="Search by name, domain, tags..."]')).getAttribute("value");
    assert.equal(value, "a");
    await waitFor(
      () => d2.executeScript("return document.querySelector('[data-testid=models-scroll]').scrollTop") .then((t) => t === scrolled),
      { what: "the scroll position" },
    );
  } finally {
    await app.stop();
    await big.close();
  }
});
