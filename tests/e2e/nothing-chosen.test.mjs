// Screens before a project folder is chosen and without a catalog service: each says what is
// missing and offers a way on, never an endless "Loading..." or a live button with nothing behind it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { click, screenshot, startApp, waitFor } from "./harness.mjs";

let app;
let d;

before(async () => {
  app = await startApp({ env: { CATALOG_API_BASE_URL: undefined, CORVANE_LLM_SERVER_URL: undefined } });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
});
after(async () => {
  if (app) await app.stop();
});

const go = (hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
const textOf = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.innerText : null;`);
const at = (hash) => waitFor(async () => (await d.getCurrentUrl()).endsWith(hash), { what: hash });
const mainText = () => d.executeScript("return document.querySelector('main')?.innerText ?? document.body.innerText");

test("the Models screen without a catalog service names the setting, and no file of the program", async () => {
  await go("#/models-mode");
  const notice = await waitFor(() => textOf("[data-testid=models-load-error]"), { what: "the catalog notice" });
  assert.match(notice, /^No model catalog is configured\. Set CATALOG_API_BASE_URL to the address of the catalog service/);
  const page = await mainText();
  assert.doesNotMatch(page, /manifest\.json|config\.\*\.json|packages\//);
  assert.doesNotMatch(await textOf("[data-testid=catalog-section]"), /The catalog lists no models or tools/);
  await screenshot(d, "nothing-chosen-models");
});

test("a session address says the session was not found, with a way back", async () => {
  await go("#/session-mode/no-such-session");
  const note = await waitFor(() => textOf("[data-testid=session-not-found]"), { what: "the not-found note" });
  assert.match(note, /Session not found/);
  assert.match(note, /No project folder is chosen yet/);
  assert.doesNotMatch(await mainText(), /Loading/);
  await screenshot(d, "nothing-chosen-session");
  await click(() => d.findElement(By.xpath("//*[@data-testid='session-not-found']//a[normalize-space()='All sessions']")));
  await at("#/session-mode");
});

test("a skill address says the skill was not found, offers no Save, and Back leads to Skills", async () => {
  await go("#/skills-mode/no-such-skill");
  const note = await waitFor(() => textOf("[data-testid=skill-not-found]"), { what: "the not-found note" });
  assert.match(note, /Skill not found or not installed\./);
  const saves = await d.findElements(By.xpath("//button[normalize-space()='Save']"));
  assert.equal(saves.length, 0);
  await screenshot(d, "nothing-chosen-skill");
  await click(() => d.findElement(By.xpath("//*[@data-testid='skill-not-found']//button[normalize-space()='Back']")));
  await at("#/skills-mode");
});

test("Settings shows that no folder is chosen, and Browse… fills the field that Save applies", async () => {
  await go("#/settings");
  const field = await waitFor(() => d.findElement(By.css("#settings-project-folder")), { what: "the settings field" });
  assert.equal(await field.getAttribute("value"), "");
  assert.equal(await field.getAttribute("placeholder"), "No folder chosen");
  await screenshot(d, "nothing-chosen-settings");

  const project = join(app.home, "project");
  appendFileSync(join(app.home, "dialogs", "answers.jsonl"), `${JSON.stringify(`${project}/`)}\n`);
  await click(() => d.findElement(By.xpath("//button[normalize-space()='Browse…']")));
  await waitFor(async () => (await field.getAttribute("value")) === project, { what: "the chosen folder in the field" });
  const request = JSON.parse(readFileSync(join(app.home, "dialogs", "requests.jsonl"), "utf8").trim().split("\n").at(-1));
  assert.deepEqual(request.args, { directory: true, multiple: false, title: "Select project folder" });
  await screenshot(d, "nothing-chosen-settings-browsed");
  await click(() => d.findElement(By.xpath("//button[normalize-space()='Save']")));
  await waitFor(
    async () => (await d.executeScript("return localStorage.getItem('corvane.basisFolder::main')")) === project,
    { what: "the project folder saved" },
  );
});

test("choosing the home folder as the project says that every command the assistant runs there will ask", async () => {
  await go("#/settings");
  const field = await waitFor(() => d.findElement(By.css("#settings-project-folder")), { what: "the settings field" });
  await field.clear();
  await field.sendKeys(app.home);
  await click(() => d.findElement(By.xpath("//button[normalize-space()='Save']")));
  const notice = "Every command the assistant runs here will ask for your approval";
  await waitFor(async () => (await d.executeScript("return document.body.innerText")).includes(notice), {
    what: "the notice that every command asks",
  });
  const text = await d.executeScript("return document.body.innerText");
  assert.ok(text.includes("holds the user's home folder"), text);
  await screenshot(d, "home-project-runs-ask");
});
