import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { click, configDir, startApp, waitFor } from "./harness.mjs";

let app;
before(async () => {
  app = await startApp({ args: ["corvane://install/first", "corvane://install/%20second%2F/"] });
  await waitFor(() => app.driver.findElement(By.css("[data-testid=shell-header]")), {
    what: "the page",
  });
});
after(async () => app && (await app.stop()));

// Runs `body` in the page (an async function's body) and returns its value or
// the text it was rejected with.
async function inPage(body, ...args) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (async (...args) => { ${body} })(...args).then(
       (value) => done({ value }), (error) => done({ error: String(error) }));`,
    ...args,
  );
}

test("commands answer with a value or the plain error text", async () => {
  const cases = [
    ["storage_path_get", {}, (r) => assert.match(r.value.storagePath, /\.corvane$/)],
    ["no_such_command", {}, (r) => assert.equal(r.error, "Command no_such_command not found")],
    ["recent_basis_record", {}, (r) =>
      assert.equal(r.error, "command recent_basis_record missing required key path")],
  ];
  for (const [cmd, args, check] of cases) {
    check(await inPage("return window.__CORVANE__.invoke(args[0], args[1]);", cmd, args));
  }
});

test("recording a recent folder writes the list and answers null", async () => {
  const r = await inPage(
    "return window.__CORVANE__.invoke('recent_basis_record', { path: '  /tmp/alpha  ' });",
  );
  assert.deepEqual(r, { value: null });
  const file = join(configDir(app.home), "recent-basis-folders.json");
  assert.equal(readFileSync(file, "utf8"), '{\n  "paths": [\n    "/tmp/alpha"\n  ]\n}');
});

test("deep links reach the page, though sent before it listened, and open the model", async () => {
  // Both events arrive in argument order; the last one decides the page.
  const url = await waitFor(async () => {
    const u = await app.driver.getCurrentUrl();
    return u.endsWith("#/models-mode/second") && u;
  }, { what: "the model page of the last deep link" });
  assert.match(url, /^corvane-app:\/\/localhost\//);
});

test("events reach only pages listening when they are sent", async () => {
  // A run that ends before anyone listens leaves nothing behind for a later
  // listener; a run after the listener started is seen whole and in order.
  const r = await inPage(`
    const run = (runId) => window.__CORVANE__.invoke("chat_tool_execute", {
      name: "cli_exec", runId, storagePath: "",
      input: { command: "for i in 1 2 3; do echo line$i; sleep 0.05; done" } });
    await run("before");
    const seen = [];
    await window.__CORVANE__.listen("tool:cli-output", (e) => seen.push(e.payload));
    await new Promise((r) => setTimeout(r, 300));
    const late = seen.length;
    await run("after");
    await new Promise((r) => setTimeout(r, 100));
    return { late, runs: [...new Set(seen.map((p) => p.runId))],
             text: seen.map((p) => p.chunk).join("") };`);
  assert.deepEqual(r.value, { late: 0, runs: ["after"], text: "line1\nline2\nline3\n" });
});

test("events of two runs arrive complete and in order, interleaved", async () => {
  const r = await inPage(`
    const seen = { a: [], b: [] };
    const stop = await window.__CORVANE__.listen("tool:cli-output", (e) => {
      if (e.payload.runId in seen) seen[e.payload.runId].push(e.payload.chunk);
    });
    const run = (runId) => window.__CORVANE__.invoke("chat_tool_execute", {
      name: "cli_exec", runId, storagePath: "",
      input: { command: "i=1; while [ $i -le 1000 ]; do echo " + runId + "$i; i=$((i+1)); done" } });
    const answers = await Promise.all([run("a"), run("b")]);
    stop();
    return { a: seen.a.join(""), b: seen.b.join(""),
             answered: answers.map((t) => JSON.parse(t).stdout.length) };`);
  const lines = (id) => Array.from({ length: 1000 }, (_, i) => `${id}${i + 1}\n`).join("");
  assert.equal(r.value.a, lines("a"));
  assert.equal(r.value.b, lines("b"));
  assert.deepEqual(r.value.answered, [lines("a").length - 1, lines("b").length - 1]);
});

test("a large text answer arrives whole, after the events sent before it", async () => {
  // 9 MB of four-byte characters: the answer crosses in pieces, some of them
  // cut next to a character's middle. Each read is decoded on its own, so the
  // answer is compared with what the events carried.
  const lines = 692308;
  const r = await inPage(`
    let events = "";
    const stop = await window.__CORVANE__.listen("tool:cli-output", (e) => {
      if (e.payload.runId === "large") events += e.payload.chunk;
    });
    const answer = await window.__CORVANE__.invoke("chat_tool_execute", {
      name: "cli_exec", runId: "large", storagePath: "",
      input: { command: "yes '\\u{1F600}\\u{1F600}\\u{1F600}' | head -c " + args[0] * 13 } });
    stop();
    const result = JSON.parse(answer);
    return { lines: events.split("\\n").length - 1,
             emoji: events.startsWith("\\u{1F600}".repeat(3) + "\\n"),
             same: result.stdout === events.slice(0, -1), exit: result.exit_code };`, lines);
  assert.deepEqual(r.value, { lines, emoji: true, same: true, exit: 0 });
});

test("a listing of 10,000 entries arrives whole, odd names included", async () => {
  const dir = join(app.home, "many");
  mkdirSync(dir);
  for (let i = 0; i < 10000; i++) writeFileSync(join(dir, `f${i}.txt`), "");
  const odd = ["it's.txt", "back\\slash.txt", 'quote".txt', "line\u2028sep.txt", "\u00e9t\u00e9 \u{1F600}.txt"];
  for (const name of odd) writeFileSync(join(dir, name), "");
  const r = await inPage("return window.__CORVANE__.invoke('fs_list_dir', { path: args[0] });", dir);
  assert.equal(r.value.length, 10000 + odd.length);
  const names = new Set(r.value.map((e) => e.name));
  for (let i = 0; i < 10000; i++) assert.ok(names.has(`f${i}.txt`), `f${i}.txt`);
  for (const name of odd) assert.ok(names.has(name), name);
});

test("shell services are checked against the grant", async () => {
  const call = (service, op) =>
    inPage("return window.__CORVANE__.service(args[0], args[1], {});", service, op);
  assert.deepEqual(await call("app", "name"), { value: "Corvane" });
  assert.deepEqual(await call("fs", "remove"), { error: "fs.remove not allowed (not granted)" });
  assert.deepEqual(await call("window", "close"), {
    error: "window.close not allowed (not granted)",
  });
  // Pages never send the core's events.
  assert.match((await call("event", "emit")).error, /event\.emit/);
});

test("the page service answers every path of the origin", async () => {
  const r = await inPage(`
    const get = async (p) => { const res = await fetch(p); return [res.status, res.headers.get('content-type'), (await res.text()).slice(0, 15)]; };
    const script = document.querySelector('script[type=module]').getAttribute('src');
    return { root: await get('/'), missing: await get('/no/such/page'), script: (await get(script)).slice(0, 2) };`);
  assert.deepEqual(r.value.root, [200, "text/html", "<!doctype html>"]);
  assert.deepEqual(r.value.missing, r.value.root);
  assert.deepEqual(r.value.script, [200, "text/javascript"]);
});

test("navigations away from the application go to the desktop's opener; the page stays", async () => {
  const d = app.driver;
  const origin = await d.getCurrentUrl();
  await d.executeScript("location.href = 'https://example.invalid/scripted';");
  await d.executeScript(`
    const b = document.createElement('button');
    b.id = 'out'; b.textContent = 'out';
    b.style = 'position:fixed;top:200px;left:200px;z-index:1000';
    b.onclick = () => { location.href = 'https://example.invalid/clicked'; };
    document.body.appendChild(b);`);
  await click(() => d.findElement(By.id("out")));
  const log = join(app.home, "opened.log");
  await waitFor(() => existsSync(log), { what: "the opener" });
  assert.equal(readFileSync(log, "utf8"), "https://example.invalid/clicked\n");
  assert.equal(await d.getCurrentUrl(), origin);
  assert.match(origin, /^corvane-app:\/\/localhost\//);
});

test("a link in the page opens with the desktop's opener through the core", async () => {
  const d = app.driver;
  const origin = await d.getCurrentUrl();
  await d.executeScript(`
    const a = document.createElement('a');
    a.id = 'web-link'; a.href = 'https://example.invalid/linked'; a.textContent = 'web link';
    a.style = 'position:fixed;top:260px;left:200px;z-index:1000';
    document.body.appendChild(a);`);
  await click(() => d.findElement(By.id("web-link")));
  const log = join(app.home, "opened.log");
  await waitFor(() => existsSync(log) && readFileSync(log, "utf8").includes("linked"), {
    what: "the opener",
  });
  assert.match(readFileSync(log, "utf8"), /^https:\/\/example\.invalid\/linked$/m);
  assert.equal(await d.getCurrentUrl(), origin);
});
