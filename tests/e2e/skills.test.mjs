// The skills pages in the real program: the library with a fixture skill,
// configuration of an installed skill, installs from the code-host fake, the
// search through a stand-in npx, uninstalling, and what killed installs left
// behind going at the next start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click, clickWhenReady, configDir, newHome, reloadPage, screenshot, startApp, waitFor } from "./harness.mjs";
import { NOT_FOUND_BODY, startCodeHost } from "./fakes/code-host.mjs";
import { zipArchive } from "./fakes/zip.mjs";

// What the stand-in npx prints for every search: blank lines at both ends
// and between the results.
const SEARCH_OUTPUT =
  "\nacme/pdf-kit@pdf-tools\n  └ https://skills.example.test/acme/pdf-kit\n\n\nacme/docs@pdf-reader\n\n";

let fixtures;
let host;

function writeFiles(root, files) {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), text);
  }
}

before(async () => {
  fixtures = mkdtempSync(join(tmpdir(), "corvane-skills-"));
  writeFiles(join(fixtures, "library"), {
    "comms/mailer/SKILL.md": "# Mailer\n",
    "comms/mailer/manifest.yaml": [
      "name: Mailer",
      "description: Sends mail through the team's service",
      "config:",
      "  keys:",
      "    sender:",
      "      description: Address the mail comes from",
      "    api_secret:",
      "      required: true",
      "      description: Key of the mail service",
      "",
    ].join("\n"),
    "notes/SKILL.md": "# Notes\n",
    "notes/manifest.yaml": "name: Notes\n",
  });
  const bin = join(fixtures, "bin");
  mkdirSync(bin);
  writeFileSync(
    join(bin, "npx"),
    `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(fixtures, "npx-args.log")}'\nprintf '%s' '${SEARCH_OUTPUT}'\n`,
  );
  chmodSync(join(bin, "npx"), 0o755);

  host = await startCodeHost();
  const top = "acme-toolkit-1a2b3c";
  host.setRepo(
    "acme",
    "toolkit",
    zipArchive([
      { name: `${top}/README.md`, data: "# Toolkit\n" },
      { name: `${top}/skills/other/SKILL.md`, data: "# Other\n" },
      { name: `${top}/skills/other/manifest.yaml`, data: "name: Other\n" },
      { name: `${top}/skills/pdf/SKILL.md`, data: "# PDF\n" },
      { name: `${top}/skills/pdf/manifest.yaml`, data: "name: PDF Tools\ndescription: Reads PDF files\n" },
      { name: `${top}/skills/pdf/scripts/run.sh`, data: "#!/bin/sh\necho pdf\n", mode: 0o755 },
    ]),
  );
});

after(async () => {
  await host?.close();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const appEnv = () => ({
  CORVANE_SKILLS_LIBRARY: join(fixtures, "library"),
  CORVANE_GITHUB_API_BASE: host.url,
  PATH: `${join(fixtures, "bin")}:${process.env.PATH}`,
});

// What the program handed to the desktop's opener (see fake-opener.sh).
const opened = (app) => {
  const log = join(app.home, "opened.log");
  return existsSync(log) ? readFileSync(log, "utf8") : "";
};
const go = (d, hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
const text = (d, css) =>
  d.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
const count = (d, css) => d.executeScript(`return document.querySelectorAll(${JSON.stringify(css)}).length`);
const button = (d, label, scope = "") =>
  d.findElement(By.xpath(`${scope}//button[normalize-space()=${JSON.stringify(label)}]`));

// Gives the window the project folder and opens `hash` in the reloaded page.
async function useProject(app, hash) {
  const project = join(app.home, "project");
  const d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
  await reloadPage(
    d,
    `localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project)});
     location.hash = ${JSON.stringify(hash)}`,
  );
  return project;
}

async function openLibrary(d) {
  await go(d, "#/skills-mode");
  await waitFor(async () => (await count(d, "[data-testid=available-skills] li")) === 2, { what: "the library" });
}

test("library skill: choose the folder, install, configure the required secret, uninstall", async () => {
  const app = await startApp({ env: appEnv() });
  try {
    const d = app.driver;
    const project = join(app.home, "project");
    await openLibrary(d);
    assert.equal(await text(d, "[data-testid=installed-skills] p"), "Select a folder to see installed skills.");
    assert.equal(await text(d, "[data-skill=mailer]"), "mailercomms/mailerInstall");
    assert.equal(await button(d, "Install", "//li[@data-skill='mailer']").isEnabled(), false);
    await screenshot(d, "skills-library-no-folder");

    writeFileSync(join(app.home, "dialogs", "answers.jsonl"), `${JSON.stringify(`${project}/`)}\n`);
    await click(() => button(d, "Select Folder"));
    await waitFor(async () => (await text(d, "[data-testid=installed-skills] p")) === "No skills installed yet.", {
      what: "the project's empty list",
    });
    const request = JSON.parse(readFileSync(join(app.home, "dialogs", "requests.jsonl"), "utf8"));
    assert.deepEqual(request.args, {
      directory: true,
      multiple: false,
      title: "Select project folder (storage will use .corvane inside)",
    });
    assert.equal(
      await d.executeScript("return document.querySelector('[data-testid=skills-folder]').getAttribute('title')"),
      project,
    );

    await click(() => button(d, "Install", "//li[@data-skill='mailer']"));
    const warning = "[data-testid=installed-skills] [data-skill=mailer] [data-testid=configuration-required]";
    await waitFor(async () => (await count(d, warning)) === 1, { what: "the unconfigured installed skill" });
    assert.equal(await text(d, "[data-testid=available-skills] [data-skill=mailer] button"), "Installed");
    const folder = join(project, ".corvane", "skills", "mailer");
    assert.ok(existsSync(join(folder, "SKILL.md")));
    await screenshot(d, "skills-library-installed");

    await click(() => d.findElement(By.css("[data-testid=installed-skills] [data-skill=mailer] button")));
    const secret = await waitFor(() => d.findElement(By.css("input[data-setting=api_secret]")), { what: "the form" });
    assert.equal(await secret.getAttribute("type"), "password");
    assert.equal(await secret.getAttribute("placeholder"), "Required");
    assert.equal(await secret.getAttribute("aria-invalid"), "true");
    assert.equal(await d.findElement(By.css("input[data-setting=sender]")).getAttribute("type"), "text");
    assert.equal(await text(d, "[data-testid=skill-title]"), "Mailer");
    assert.equal(await text(d, "[data-testid=skill-folder]"), `${project}/.corvane/skills/mailer`);
    await screenshot(d, "skill-detail-required");
    await secret.sendKeys("s3cret-value");
    const titleWarning = "[data-testid=skill-detail] [data-testid=configuration-required]";
    await waitFor(async () => (await count(d, titleWarning)) === 0, { what: "the filled form" });
    await screenshot(d, "skill-detail");
    await click(() => button(d, "Save"));
    await waitFor(() => {
      try {
        return JSON.parse(readFileSync(join(folder, "config.json"), "utf8")).api_secret === "s3cret-value";
      } catch {
        return false;
      }
    }, { what: "config.json" });
    assert.deepEqual(JSON.parse(readFileSync(join(folder, "config.json"), "utf8")), { api_secret: "s3cret-value" });

    await click(() => d.findElement(By.css("[data-testid=skill-folder]")));
    await waitFor(() => opened(app).includes(folder), { what: "the folder handed to the desktop" });

    await click(() => button(d, "Back"));
    await waitFor(async () => (await count(d, "[data-testid=installed-skills] [data-skill=mailer]")) === 1, {
      what: "the list again",
    });
    assert.equal(await count(d, warning), 0);

    await click(() => d.findElement(By.css("button[aria-label='Uninstall mailer']")));
    const dialog = await waitFor(() => d.findElement(By.css("[role=alertdialog]")), { what: "the confirmation" });
    assert.equal(
      await text(d, "[data-testid=uninstall-text]"),
      "This will permanently remove mailer from your project. This action cannot be undone.",
    );
    assert.equal(await text(d, "[role=alertdialog] h2"), "Uninstall skill?");
    await screenshot(d, "skills-uninstall");
    await click(() => dialog.findElement(By.xpath(".//button[normalize-space()='Uninstall']")));
    await waitFor(async () => (await text(d, "[data-testid=installed-skills] p")) === "No skills installed yet.", {
      what: "the emptied list",
    });
    assert.equal(existsSync(folder), false);
  } finally {
    await app.stop();
  }
});

test("repository install from a pasted command, a missing repository, copy and the directory links", async () => {
  const app = await startApp({ env: appEnv() });
  try {
    const d = app.driver;
    const project = await useProject(app, "#/skills-mode?tab=skill-mp");
    const input = await waitFor(() => d.findElement(By.css("textarea[aria-label='Install command']")), {
      what: "the install field",
    });
    assert.equal(await text(d, "[role=tab][aria-selected=true]"), "Install from URL");
    await screenshot(d, "skills-repository");

    host.requests.length = 0;
    await input.sendKeys("npx skills add acme/toolkit.git --skill pdf", Key.chord(Key.CONTROL, Key.ENTER));
    await waitFor(async () => (await d.getCurrentUrl()).endsWith("#/skills-mode/pdf"), {
      what: "the new skill's page",
      timeout: 20_000,
    });
    await waitFor(async () => (await text(d, "[data-testid=skill-title]")) === "PDF Tools", { what: "its title" });
    const installed = join(project, ".corvane", "skills", "pdf");
    assert.equal(readFileSync(join(installed, "scripts", "run.sh"), "utf8"), "#!/bin/sh\necho pdf\n");
    assert.equal(existsSync(join(project, ".corvane", "skills", "other")), false);
    const api = host.requests.find((r) => r.path === "/repos/acme/toolkit/zipball/HEAD");
    assert.equal(api.headers.accept, "application/vnd.github.v3+json");
    assert.equal(api.headers["user-agent"], "corvane-skills-installer");
    assert.equal(await text(d, "[data-testid=skill-detail] p"), "Reads PDF files");

    await go(d, "#/skills-mode?tab=skill-mp");
    const field = await waitFor(() => d.findElement(By.css("textarea[aria-label='Install command']")), {
      what: "the install field again",
    });
    await field.sendKeys("https://github.com/acme/missing");
    await click(() => button(d, "Install Skill"));
    const notFound = `GitHub API error 404 Not Found: ${NOT_FOUND_BODY}`;
    await waitFor(async () => (await text(d, "[data-testid=skills-error]")) === notFound, {
      what: "the core's text for a 404",
    });
    await screenshot(d, "skills-repository-error");

    // The page's clipboard works in the engine: a copied format pastes back.
    assert.equal(await d.executeScript("return window.isSecureContext"), true);
    const installField = () => d.findElement(By.css("textarea[aria-label='Install command']"));
    await installField().sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    const row = await d.findElement(By.css("[data-testid=install-formats] li:nth-child(3)"));
    await d.actions().move({ origin: row }).perform();
    await click(() => row.findElement(By.css("button[aria-label^='Copy']")));
    await waitFor(async () => (await count(d, "[data-copied=true]")) === 4, { what: "the check marks" });
    assert.equal(await installField().getAttribute("value"), "");
    await click(() => installField());
    await installField().sendKeys(Key.chord(Key.CONTROL, "v"));
    const format = "npx skills add owner/repo --skill skillname";
    await waitFor(async () => (await installField().getAttribute("value")) === format, { what: "the pasted format" });
    await waitFor(async () => (await count(d, "[data-copied=true]")) === 0, {
      what: "the copy icons back",
      timeout: 4000,
    });

    const before = await d.getCurrentUrl();
    await click(() => d.findElement(By.xpath("//*[@data-testid='skill-directories']/a[@href='https://github.com']")));
    await waitFor(() => opened(app).split("\n").includes("https://github.com"), {
      what: "the link handed to the desktop",
    });
    assert.equal(await d.getCurrentUrl(), before);
    assert.equal((await d.getAllWindowHandles()).length, 1);
  } finally {
    await app.stop();
  }
});

test("a search shows the tool's output exactly, blank lines included", async () => {
  const app = await startApp({ env: appEnv() });
  try {
    const d = app.driver;
    await go(d, "#/skills-mode?tab=skills-sh");
    const input = await waitFor(() => d.findElement(By.css("input[aria-label='Search skills']")), {
      what: "the search field",
    });
    await input.sendKeys("  pdf tools ");
    assert.equal(await text(d, "[data-testid=search-command]"), "Runs npx skills find pdf tools on your system.");
    await input.sendKeys(Key.ENTER);
    await waitFor(async () => (await text(d, "[data-testid=search-output]")) !== null, { what: "the output" });
    assert.equal(await text(d, "[data-testid=search-output]"), SEARCH_OUTPUT);
    assert.equal(readFileSync(join(fixtures, "npx-args.log"), "utf8"), "skills\nfind\npdf tools\n");
    await screenshot(d, "skills-search");
  } finally {
    await app.stop();
  }
});

test("the install field keeps its text while Find Skills is looked at", async () => {
  const app = await startApp({ env: appEnv() });
  try {
    const d = app.driver;
    await go(d, "#/skills-mode?tab=skill-mp");
    const field = () => d.findElement(By.css("textarea[aria-label='Install command']"));
    await (await waitFor(field, { what: "the install field" })).sendKeys("npx skills add acme/tool");
    const tab = (name) => clickWhenReady(d, By.xpath(`//*[@role='tab'][normalize-space()=${JSON.stringify(name)}]`), name);
    await tab("Find Skills");
    await waitFor(() => d.findElement(By.css("input[aria-label='Search skills']")), { what: "Find Skills" });
    await tab("Install from URL");
    await waitFor(async () => (await (await field()).getAttribute("value")) === "npx skills add acme/tool", {
      what: "the text kept",
    });
    await screenshot(d, "skills-install-field-kept");
  } finally {
    await app.stop();
  }
});

test("folders of skill installs killed in an earlier run are gone after the next start", async () => {
  const home = newHome();
  const project = join(home, "project");
  const skills = join(project, ".corvane", "skills");
  const dead = join(skills, ".corvane-install-0123456789abc");
  writeFiles(dead, { "SKILL.md": "# cut short\n", "node_modules/x/index.js": "x\n" });
  writeFiles(join(skills, "kept"), { "SKILL.md": "# kept\n" });
  mkdirSync(configDir(home), { recursive: true });
  writeFileSync(join(configDir(home), "recent-basis-folders.json"), JSON.stringify({ paths: [project] }));
  const app = await startApp({ home });
  try {
    await waitFor(() => !existsSync(dead), { what: "the staging folder removed" });
    assert.equal(readFileSync(join(skills, "kept", "SKILL.md"), "utf8"), "# kept\n");
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
