import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inPage, startApp, waitFor, wavBytes, screenshot } from "./harness.mjs";

const iconPng = new URL("../../icons/32x32.png", import.meta.url).pathname;

let app;
let project;
const run = (body, ...args) => inPage(app.driver, body, ...args);

before(async () => {
  app = await startApp();
  project = join(app.home, "project");
  await waitFor(() => app.driver.executeScript("return !!window.corvanePlatform"), {
    what: "the page",
  });
});
after(async () => app && (await app.stop()));

test("the page writes, reads, renames and inspects files, dot folders included", async () => {
  mkdirSync(join(project, ".corvane"), { recursive: true });
  const file = join(project, ".corvane", "note.txt");
  const renamed = join(project, ".corvane", "renamed.txt");
  const r = await run(
    `const { fs } = platform;
     await fs.writeTextFile(args[0], "héllo\\n");
     const text = await fs.readTextFile(args[0]);
     const bytes = Array.from(await fs.readFile(args[0]));
     await fs.rename(args[0], args[1]);
     const info = await fs.stat(args[1]);
     return { text, bytes, before: await fs.exists(args[0]), after: await fs.exists(args[1]),
              size: info.size, isFile: info.isFile, recent: Date.now() - info.mtime.getTime() < 60000 };`,
    file,
    renamed,
  );
  assert.deepEqual(r.value, {
    text: "héllo\n",
    bytes: [...Buffer.from("héllo\n")],
    before: false,
    after: true,
    size: 7,
    isFile: true,
    recent: true,
  });
  assert.equal(readFileSync(renamed, "utf8"), "héllo\n");
});

test("file-system failures and refusals are error texts that name the operation", async () => {
  const missing = join(project, "missing.txt");
  const cases = [
    [`return platform.fs.readTextFile(args[0]);`, missing, /read_text_file `.*missing\.txt` failed: No such file or directory \(os error 2\)/],
    [`return platform.fs.readTextFile("relative.txt");`, "", /read_text_file refused: `relative\.txt` is not an absolute path/],
    [`return platform.callService("fs", "remove", { path: args[0] });`, missing, /^fs\.remove not allowed \(not granted\)$/],
  ];
  for (const [body, arg, pattern] of cases) {
    const r = await run(body, arg);
    assert.match(r.error ?? "", pattern, JSON.stringify(r));
  }
});

test("a folder watch reports changes once the delay has passed, until it is stopped", async () => {
  const dir = join(project, "watched");
  mkdirSync(dir, { recursive: true });
  await run(
    `window.__watchEvents = [];
     window.__stopWatch = await platform.fs.watch(args[0], (e) => window.__watchEvents.push(e), { delayMs: 300 });`,
    dir,
  );
  writeFileSync(join(dir, "a.txt"), "1");
  writeFileSync(join(dir, "b.txt"), "2");
  const events = await waitFor(
    () => app.driver.executeScript("return window.__watchEvents.length ? window.__watchEvents : null"),
    { what: "a watch event" },
  );
  assert.equal(events.length, 1, "both changes come in one event");
  assert.ok(events[0].paths.includes(join(dir, "a.txt")) && events[0].paths.includes(join(dir, "b.txt")));
  await run(`await window.__stopWatch(); window.__watchEvents = [];`);
  writeFileSync(join(dir, "c.txt"), "3");
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(await app.driver.executeScript("return window.__watchEvents.length"), 0);
});

test("local files load as image and audio sources, with ranges", async () => {
  const image = join(project, "pictures dir", "icon #1.png");
  mkdirSync(join(project, "pictures dir"), { recursive: true });
  copyFileSync(iconPng, image);
  const sound = join(project, "tone.wav");
  writeFileSync(sound, wavBytes());
  const r = await run(
    `const src = platform.convertFileSrc(args[0]);
     const img = new Image();
     await new Promise((ok, fail) => { img.onload = ok; img.onerror = () => fail("image failed: " + src); img.src = src; });
     document.body.appendChild(img);
     const part = await fetch(platform.convertFileSrc(args[1]), { headers: { Range: "bytes=0-3" } });
     const head = [part.status, part.headers.get("content-range"), await part.text()];
     const audio = new Audio(platform.convertFileSrc(args[1]));
     audio.muted = true;
     await new Promise((ok, fail) => {
       audio.onended = ok;
       audio.onerror = () => fail("audio failed: " + (audio.error && audio.error.message));
       audio.play().catch(fail);
     });
     return { width: img.naturalWidth, head, played: audio.currentTime > 0.2 };`,
    image,
    sound,
  );
  assert.deepEqual(r.value, { width: 32, head: [206, `bytes 0-3/${wavBytes().length}`, "RIFF"], played: true }, JSON.stringify(r));
  await screenshot(app.driver, "local-image");
});

test("zoom changes the page's scale", async () => {
  const before = await app.driver.executeScript("return window.innerWidth");
  await run(`await platform.shellWindow.setWebviewZoom(2);`);
  const zoomed = await waitFor(async () => {
    const w = await app.driver.executeScript("return window.innerWidth");
    return w !== before && w;
  }, { what: "the zoom" });
  assert.ok(Math.abs(zoomed * 2 - before) <= 2, `${before} -> ${zoomed}`);
  await run(`await platform.shellWindow.setWebviewZoom(1);`);
});

test("dialogs are answered by the test double", async () => {
  writeFileSync(join(app.home, "dialogs", "answers.jsonl"), `"/tmp/chosen"\ntrue\n`);
  const r = await run(
    `return [await platform.dialog.open({ directory: true, title: "Pick" }),
             await platform.dialog.confirm("Delete it?", { kind: "warning" })];`,
  );
  assert.deepEqual(r.value, ["/tmp/chosen", true]);
  const requests = readFileSync(join(app.home, "dialogs", "requests.jsonl"), "utf8").trim().split("\n").map(JSON.parse);
  assert.deepEqual(requests.map((q) => q.operation), ["open", "confirm"]);
  assert.equal(requests[0].args.directory, true);
});
