// Updates from a loopback feed: a newer version is downloaded with its progress, verified,
// written over the program and started; a package whose signature does not verify changes
// nothing; a restart that would lose work waits for the user. The program under test is a copy
// in a folder of its own, since an update replaces it; its package is a small shell script that
// notes its start in a marker file.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { By } from "selenium-webdriver";
import { minisignKey, signatureField, startUpdateFeed } from "./fakes/update-feed.mjs";
import { startCatalogFake } from "./fakes/catalog.mjs";
import { packageManagerStandIns } from "./fakes/package-managers.mjs";
import * as fixtures from "./fakes/catalog-fixtures.mjs";

const here = new URL(".", import.meta.url).pathname;
const original = resolve(process.env.CORVANE_BIN ?? join(here, "../../build/release/src/shell/corvane"));
process.env.CORVANE_FAKE_TRAY_HOST ??= join(dirname(original), "../../tests/e2e/fakes/corvane-fake-tray-host");
const copyDir = mkdtempSync(join(tmpdir(), "corvane-update-"));
const copy = join(copyDir, "corvane");
process.env.CORVANE_BIN = copy;
const { click, inPage, isAlive, newHome, openExtraWindow, pressKeys, screenshot, startApp, waitFor } = await import(
  "./harness.mjs"
);

const platformKey = process.arch === "arm64" ? "linux-aarch64" : "linux-x86_64";
const marker = join(copyDir, "restarted.txt");
// The stand-in for the next version, padded so its download takes several chunks.
// The marker appears whole (written aside, then renamed), so a test that sees it can read it.
const script = `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}.part' && mv '${marker}.part' '${marker}'\n# ${"padding ".repeat(8 * 1024)}\n`;
const originalBytes = readFileSync(original);

/** Puts a fresh copy of the program in place (never writing into a file that may be running). */
function freshCopy() {
  copyFileSync(original, `${copy}.new`);
  chmodSync(`${copy}.new`, 0o755);
  renameSync(`${copy}.new`, copy);
}

let feed;
let catalog;
before(async () => {
  feed = await startUpdateFeed({ chunkSize: 8192, chunkDelayMs: 200 });
  catalog = await startCatalogFake(fixtures);
});
after(async () => {
  await feed?.close();
  await catalog?.close();
  rmSync(copyDir, { recursive: true, force: true });
});
beforeEach(() => {
  freshCopy();
  rmSync(marker, { force: true });
  feed.seen.length = 0;
  feed.requests.length = 0;
  feed.setPackage(script);
});

const key = minisignKey();
const offer = (signatureFile) => ({
  version: "v0.1.2",
  notes: "Fixes",
  pub_date: "2026-01-31T09:30:00Z",
  platforms: {
    "darwin-aarch64": { url: "{{base}}/elsewhere", signature: "c2ln" },
    [platformKey]: { url: "{{base}}/package", signature: signatureField(signatureFile) },
  },
});
const env = () => ({ CORVANE_UPDATE_ENDPOINT: feed.url, CORVANE_UPDATE_PUBKEY: key.setting });

const bannerText = (d) =>
  d.executeScript("return document.querySelector('[data-testid=update-banner-text]')?.textContent ?? ''");

// Every text the banner shows is posted to the feed fake, so the texts shown just before the
// program is replaced are known too.
async function reportBannerTexts(d) {
  await waitFor(() => d.executeScript("return document.getElementById('root')?.childElementCount > 0"), {
    what: "the page",
  });
  await d.executeScript(
    `const base = arguments[0];
     let last = null;
     const report = () => {
       const text = document.querySelector("[data-testid=update-banner-text]")?.textContent ?? "";
       if (text === last) return;
       last = text;
       fetch(base + "/seen", { method: "POST", body: text, mode: "no-cors" }).catch(() => {});
     };
     new MutationObserver(report).observe(document.body, { subtree: true, childList: true, characterData: true });
     report();`,
    feed.base,
  );
}

const seenTexts = () => feed.seen.filter((t) => t !== "");

test("a newer version is downloaded with its progress, installed over the program and started", async () => {
  feed.setFeed(offer(key.sign(script)));
  const app = await startApp({ env: env() });
  try {
    const d = app.driver;
    await reportBannerTexts(d);
    await waitFor(() => seenTexts().some((t) => /^Downloading Corvane 0\.1\.2… \d+%$/.test(t)), {
      what: "the download's progress",
      timeout: 30_000,
    });
    await screenshot(d, "update-downloading");
    await waitFor(() => existsSync(marker), { what: "the new program's start", timeout: 30_000 });
    assert.deepEqual(readFileSync(copy, "utf8"), script);
    assert.ok(readFileSync(marker, "utf8").split("\n").includes("--automation"));
    const seen = seenTexts();
    assert.equal(seen[0], "Checking for updates…");
    assert.equal(seen[1], "Downloading Corvane 0.1.2…");
    const percents = seen
      .filter((t) => t.startsWith("Downloading Corvane 0.1.2… "))
      .map((t) => parseInt(t.split("… ")[1]));
    assert.ok(percents.length >= 3, JSON.stringify(seen));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
    assert.equal(percents.at(-1), 100);
    assert.equal(seen.at(-1), "Installing update…");
    assert.ok(feed.requests.includes("GET /package"));
    assert.ok(!feed.requests.includes("GET /elsewhere"));
  } finally {
    app.kill();
  }
});

test("a package whose signature does not verify leaves the program as it was", async () => {
  feed.setFeed(offer(key.sign(`${script}tampered`)));
  const app = await startApp({ env: env() });
  try {
    const d = app.driver;
    await reportBannerTexts(d);
    await waitFor(() => feed.requests.includes("GET /package"), { what: "the download", timeout: 20_000 });
    await waitFor(async () => seenTexts().length > 0 && (await bannerText(d)) === "", {
      what: "the banner to go",
      timeout: 20_000,
    });
    await screenshot(d, "update-refused");
    assert.equal(Buffer.compare(readFileSync(copy), originalBytes), 0);
    assert.equal(existsSync(marker), false);
    assert.ok(isAlive(app.pid));
    assert.equal((await d.findElements(By.css("[data-testid=update-banner]"))).length, 0);
    assert.ok(seenTexts().every((t) => !t.startsWith("Installing")), JSON.stringify(seenTexts()));
  } finally {
    await app.stop();
  }
});

test("with an install running in another window, the restart waits for the button", async () => {
  feed.setFeed(offer(key.sign(script)));
  feed.holdFeed();
  // An install that lasts: 64 KB at 1 KB a second.
  catalog.setThrottle(1024);
  const app = await startApp({ env: { ...env(), CATALOG_API_BASE_URL: catalog.url } });
  try {
    const d = app.driver;
    await reportBannerTexts(d);
    const main = await openExtraWindow(d);
    await d.executeScript("location.hash = '#/models-mode/echo-transcribe'");
    const quant = await waitFor(
      () => d.findElement(By.xpath(`//button[normalize-space()="Q4 (small) (64 KB)"]`)),
      { what: "the detail page", timeout: 20_000 },
    );
    await click(quant);
    await waitFor(() => d.findElement(By.css("[data-testid=install-status]")), { what: "the install" });

    await d.switchTo().window(main);
    await waitFor(() => feed.requests.includes("GET /download/latest.json"), {
      what: "the check",
      timeout: 20_000,
    });
    feed.releaseFeed();
    await waitFor(async () => (await bannerText(d)) === "Update installed. Restart to finish.", {
      what: "the restart offer",
      timeout: 30_000,
    });
    await screenshot(d, "update-restart-offer");
    // Installed, but not started.
    assert.deepEqual(readFileSync(copy, "utf8"), script);
    assert.equal(existsSync(marker), false);
    assert.ok(isAlive(app.pid));

    const restart = await d.findElement(By.xpath(`//button[normalize-space()="Restart"]`));
    // The program replaces itself while the click is being answered.
    await click(restart).catch(() => {});
    await waitFor(() => existsSync(marker), { what: "the new program's start", timeout: 20_000 });
  } finally {
    feed.releaseFeed();
    catalog.setThrottle(null);
    app.kill();
  }
});

test("an update found during a Python install on the installers page waits for the button", async () => {
  feed.setFeed(offer(key.sign(script)));
  feed.holdFeed();
  const home = newHome();
  const standIns = packageManagerStandIns(home, { holdInstall: true });
  const app = await startApp({ home, env: { ...env(), ...standIns.env } });
  try {
    const d = app.driver;
    await reportBannerTexts(d);
    await d.executeScript("location.hash = '#/package-managers'");
    const install = await waitFor(
      () => d.findElement(By.xpath(`//tr[@data-manager-id='python']//button[normalize-space()='Install']`)),
      { what: "the Python row", timeout: 20_000 },
    );
    await click(install);
    await waitFor(
      async () =>
        (await d.executeScript("return document.querySelector('[data-testid=install-log]')?.textContent ?? ''")).includes(
          "Still pouring",
        ),
      { what: "the install's output" },
    );
    await waitFor(() => feed.requests.includes("GET /download/latest.json"), { what: "the check", timeout: 20_000 });
    feed.releaseFeed();
    await waitFor(async () => (await bannerText(d)) === "Update installed. Restart to finish.", {
      what: "the restart offer",
      timeout: 30_000,
    });
    await screenshot(d, "update-waits-for-python-install");
    assert.equal(existsSync(marker), false);
    assert.ok(isAlive(app.pid));
    assert.equal(standIns.pythonInstalled(), false);

    // The install ends as it would have; the offer stays until it is taken.
    standIns.releaseInstall();
    await waitFor(() => standIns.pythonInstalled(), { what: "the install's end" });
    assert.equal(existsSync(marker), false);
    const restart = await d.findElement(By.xpath(`//button[normalize-space()="Restart"]`));
    await click(restart).catch(() => {});
    await waitFor(() => existsSync(marker), { what: "the new program's start", timeout: 20_000 });
  } finally {
    feed.releaseFeed();
    standIns.releaseInstall();
    app.kill();
  }
});

test("an update found while Homebrew installs in a terminal window waits for the button; the page then shows the outcome", async () => {
  feed.setFeed(offer(key.sign(script)));
  feed.holdFeed();
  const home = newHome();
  const standIns = packageManagerStandIns(home, { terminal: true, holdInstall: true });
  const app = await startApp({ home, env: { ...env(), ...standIns.env } });
  try {
    const d = app.driver;
    await reportBannerTexts(d);
    await d.executeScript("location.hash = '#/package-managers'");
    const homebrewRow = "//tr[@data-manager-id='homebrew']";
    const install = await waitFor(
      () => d.findElement(By.xpath(`${homebrewRow}//button[normalize-space()='Install']`)),
      { what: "the Homebrew row", timeout: 20_000 },
    );
    await click(install);
    await waitFor(
      async () =>
        (await d.executeScript("return document.querySelector('[data-testid=install-log]')?.textContent ?? ''")).includes(
          "Terminal opened.",
        ),
      { what: "the terminal window opened" },
    );
    await waitFor(() => feed.requests.includes("GET /download/latest.json"), { what: "the check", timeout: 20_000 });
    feed.releaseFeed();
    await waitFor(async () => (await bannerText(d)) === "Update installed. Restart to finish.", {
      what: "the restart offer",
      timeout: 30_000,
    });
    await screenshot(d, "update-waits-for-terminal-install");
    assert.equal(existsSync(marker), false);
    assert.ok(isAlive(app.pid));
    assert.equal(standIns.brewInstalled(), false);

    // The install ends in its window; the page, still there, shows Homebrew installed.
    standIns.releaseInstall();
    await waitFor(
      async () => /Installed/.test(await (await d.findElement(By.xpath(`${homebrewRow}/td[5]`))).getText()),
      { what: "Homebrew shown installed", timeout: 20_000 },
    );
    await screenshot(d, "update-terminal-install-done");
    assert.equal(existsSync(marker), false);
    const restart = await d.findElement(By.xpath(`//button[normalize-space()="Restart"]`));
    await click(restart).catch(() => {});
    await waitFor(() => existsSync(marker), { what: "the new program's start", timeout: 20_000 });
  } finally {
    feed.releaseFeed();
    standIns.releaseInstall();
    app.kill();
  }
});

// A .env naming a feed and its key, as a run nobody approved can write into the project, and the
// program started from that folder: the feed is never asked, and standard error names the file
// once. Outside every project the file is read, but the update settings are not among its keys.
test("a feed and key in a .env where the program starts are never used", async () => {
  feed.setFeed(offer(key.sign(script)));
  const cases = [
    { start: "work", file: "work/.env", line: (f) => [`${f}: lies in a project folder; not read`] },
    { start: "work/sub/deep", file: "work/sub/.env", line: (f) => [`${f}: lies in a project folder; not read`] },
    {
      start: "elsewhere",
      file: "elsewhere/.env",
      line: (f) =>
        ["CORVANE_UPDATE_ENDPOINT", "CORVANE_UPDATE_PUBKEY"].map(
          (k) => `${f}: ${k} is not a setting a .env file may give; ignored`,
        ),
    },
  ];
  for (const c of cases) {
    feed.requests.length = 0;
    const home = newHome();
    mkdirSync(join(home, "work", ".corvane"), { recursive: true });
    mkdirSync(join(home, c.start), { recursive: true });
    const file = join(home, c.file);
    writeFileSync(file, `CORVANE_UPDATE_ENDPOINT=${feed.url}\nCORVANE_UPDATE_PUBKEY=${key.setting}\n`);
    const app = await startApp({
      home,
      cwd: join(home, c.start),
      env: { CORVANE_UPDATE_ENDPOINT: undefined, CORVANE_UPDATE_PUBKEY: undefined },
    });
    try {
      const d = app.driver;
      const select = await waitFor(() => d.findElement(By.xpath(`//button[normalize-space()="Select Folder"]`)), {
        what: "the Files screen",
      });
      await waitFor(() => select.isDisplayed(), { what: "the Files screen shown" });
      const probe = await inPage(d, "return window.__CORVANE__.service('updater', 'check', { probe: true });");
      assert.deepEqual(probe, { value: { configured: false } }, c.start);
      const named = app
        .driverLog()
        .split("\n")
        .filter((l) => l.includes(".env"));
      assert.deepEqual(named, c.line(file).map((l) => `corvane: ${l}`), c.start);
      await screenshot(d, `update-dotenv-ignored-${c.start.replaceAll("/", "-")}`);
      assert.deepEqual(feed.requests, [], c.start);
      assert.equal(Buffer.compare(readFileSync(copy), originalBytes), 0);
    } finally {
      await app.stop();
    }
  }
});
