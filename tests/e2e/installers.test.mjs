// The package installers page and the Homebrew page, with stand-in package managers
// first on the program's PATH.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { click, newHome, screenshot, startApp, waitFor } from "./harness.mjs";
import { packageManagerStandIns } from "./fakes/package-managers.mjs";

const FOOTER_TAIL =
  "installers detected. Listed tools use permissive licenses (BSD for Homebrew, PSF for Python) and are safe for distribution.";

// Text content: the driver reads truncated text as empty.
const textOf = (d, css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null;`);

// The table's rows as the user reads them, cell by cell.
const rows = (d) =>
  d.executeScript(`return [...document.querySelectorAll("[data-manager-id]")].map((r) => ({
    id: r.dataset.managerId,
    cells: [...r.querySelectorAll("td")].map((c) => c.textContent),
    buttons: [...r.querySelectorAll("button")].map((b) => ({
      text: b.textContent, label: b.getAttribute("aria-label"), disabled: b.disabled })),
  }))`);

const rowButton = (d, id, text) =>
  d.findElement(By.xpath(`//tr[@data-manager-id='${id}']//button[normalize-space()='${text}']`));

const logLines = async (d) => {
  const text = await d.executeScript(
    "const e = document.querySelector('[data-testid=install-log] .font-mono'); return e ? e.textContent : null;",
  );
  return text === null ? null : text.split("\n");
};

// Every toast as it shows ("title\ndescription"); they close after 2 s.
const watchToasts = (d) =>
  d.executeScript(`
    window.__toasts = [];
    const seen = new WeakSet();
    const look = () => {
      for (const t of document.querySelectorAll("[role=region] li")) {
        if (seen.has(t)) continue;
        seen.add(t);
        window.__toasts.push(t.innerText.trim());
      }
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true });`);
const toasts = (d) => d.executeScript("return window.__toasts");
const waitToast = (d, text, timeout = 10_000) =>
  waitFor(async () => (await toasts(d)).includes(text), { what: `the toast ${JSON.stringify(text)}`, timeout });

async function openFromMenu(d, label) {
  await waitFor(() => d.findElement(By.css("[data-testid=shell-header]")), { what: "the header" });
  await click(() => d.findElement(By.css("button[aria-label='More options']")));
  const item = await waitFor(
    () => d.findElement(By.xpath(`//*[@role='menuitem'][normalize-space()=${JSON.stringify(label)}]`)),
    { what: `the menu item ${label}` },
  );
  await click(item);
}

test("installers page: detection, a streamed Python install and a Homebrew install in a terminal", async () => {
  const home = newHome();
  const standIns = packageManagerStandIns(home, { terminal: true });
  const app = await startApp({ home, env: standIns.env });
  try {
    const d = app.driver;
    await openFromMenu(d, "Package installers");
    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/package-managers"), { what: "the page" });
    await waitFor(async () => (await rows(d)).length === 2, { what: "the rows" });
    const [brew, python] = await rows(d);
    assert.equal(brew.id, "homebrew");
    assert.deepEqual(brew.cells.slice(0, 5), ["Homebrew", "BSD 2-Clause", "Homebrew", "2–5 min", "Not installed"]);
    assert.equal(python.id, "python");
    assert.deepEqual(python.cells.slice(0, 5), [
      "Python", "PSF License", "Python Software Foundation", "3–10 min", "Not installed",
    ]);
    for (const row of [brew, python]) {
      assert.deepEqual(row.buttons, [
        { text: "Install", label: null, disabled: false },
        { text: "", label: "Copy install command", disabled: false },
      ]);
    }
    assert.equal(await textOf(d, "[data-testid=installers-footer]"), `0 of 2 ${FOOTER_TAIL}`);
    await screenshot(d, "installers");

    // Python: its lines stream into the log, the toast follows and detection runs again.
    await watchToasts(d);
    await click(() => rowButton(d, "python", "Install"));
    await waitFor(async () => (await textOf(d, "[data-testid=install-log] h2")) === "Installing Python…", {
      what: "the running install",
    });
    const during = await rows(d);
    assert.equal(during[1].buttons[0].text, "Installing…");
    assert.equal(during[0].buttons[0].disabled, true);
    await screenshot(d, "installers-python-installing");
    await waitToast(d, "Install completed\nRefresh to update status.");
    assert.deepEqual(await logLines(d), [
      "Starting Python install…",
      "==> Downloading python@3.12",
      "[stderr] Warning: python@3.12 is keg-only",
      "==> Pouring python@3.12",
      "Install completed successfully.",
    ]);
    assert.equal(await textOf(d, "[data-testid=install-log] h2"), "Install log");
    await waitFor(async () => (await rows(d))[1].cells[4] === "Installed/opt/stand-in/bin/python3", {
      what: "Python detected",
    });
    assert.deepEqual((await rows(d))[1].buttons, []);
    assert.equal(await textOf(d, "[data-testid=installers-footer]"), `1 of 2 ${FOOTER_TAIL}`);
    await screenshot(d, "installers-python-installed");

    // Homebrew goes to a terminal window; the page polls until Homebrew shows up.
    await click(() => rowButton(d, "homebrew", "Install"));
    await waitToast(
      d,
      "Terminal opened\nEnter your password when prompted. Status will update automatically when done.",
    );
    assert.deepEqual(await logLines(d), ["Terminal opened. Enter your password when prompted."]);
    assert.equal((await rows(d))[0].cells[4], "Not installed");
    await waitToast(d, "Install completed\nHomebrew is now installed.", 20_000);
    assert.ok(standIns.brewInstalled());
    const after = await rows(d);
    assert.match(after[0].cells[4], /^Installed.*stand-in-bin\/brew$/);
    assert.deepEqual(after.map((r) => r.buttons), [[], []]);
    assert.equal(await textOf(d, "[data-testid=installers-footer]"), `2 of 2 ${FOOTER_TAIL}`);
    await screenshot(d, "installers-all-installed");
  } finally {
    await app.stop();
  }
});

test("the header's Install Homebrew leads to the Homebrew page, whose install shows its output", async () => {
  const home = newHome();
  const standIns = packageManagerStandIns(home, { pythonInstalled: true });
  const app = await startApp({ home, env: standIns.env });
  try {
    const d = app.driver;
    const offer = await waitFor(() => d.findElement(By.css("[data-testid=shell-header] a[href='#/brew-install']")), {
      what: "the Install Homebrew button",
    });
    assert.equal(await offer.getText(), "Install Homebrew");
    await click(offer);
    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/brew-install"), { what: "the page" });
    const install = await waitFor(
      async () => {
        const b = await d.findElement(By.xpath("//main//button[normalize-space()='Install Homebrew']"));
        return (await b.isEnabled()) ? b : null;
      },
      { what: "the check to end" },
    );
    const pageText = await textOf(d, "[data-testid=brew-install-page]");
    for (const part of [
      "What is Homebrew?",
      "Why should you install it?",
      "Used by millions of developers—it's safe and well-maintained",
      "Terminal showing Homebrew install prompt",
      "Important: Don't press anything yet!",
      "Press RETURN/ENTER to continue or any other key to abort:",
      "Installation takes about 2–5 minutes.",
    ]) {
      assert.ok(pageText.includes(part), part);
    }
    assert.ok(!pageText.includes("Checking status…"));
    assert.ok(!/Touch ID|Mac password/.test(pageText));
    await screenshot(d, "brew-install");

    await watchToasts(d);
    await click(install);
    await waitToast(d, "Homebrew installed\nRestart the app or terminal to use it.");
    assert.deepEqual((await textOf(d, "[data-testid=brew-install-log]")).split("\n"), [
      "Starting Homebrew install…",
      "==> Checking for sudo access",
      "[stderr] Warning: running without a terminal",
      "==> Installation successful!",
      "Install completed successfully.",
    ]);
    assert.ok((await textOf(d, "[data-testid=brew-install-page]")).includes("Homebrew is installed"));
    assert.equal((await d.findElements(By.xpath("//main//button[normalize-space()='Install Homebrew']"))).length, 0);
    await d.executeScript("document.querySelector('[data-testid=brew-install-log]').scrollIntoView()");
    await screenshot(d, "brew-installed");

    await click(() => d.findElement(By.xpath("//a[normalize-space()='Back']")));
    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/file-mode"), { what: "the start route" });
  } finally {
    await app.stop();
  }
});
