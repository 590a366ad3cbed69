import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { click, configDir, reloadPage, startApp, waitFor } from "./harness.mjs";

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

test("a tool's answer is the same to a page that listens to its output and to one that does not", async () => {
  // Texts to escape and trim, Unicode white space at both ends, characters
  // of four bytes; above and below the size from which answers go in pieces.
  const odd = "\u3000 \t\n" +
    '"quoted" \\back\\slash\\ \x01\x1f\x7f tab\t caf\u00e9 \u{1F600} \u2028 it\'s\n'.repeat(3000) +
    " \r\n\u00a0";
  const project = join(app.home, "project");
  writeFileSync(join(project, "odd.txt"), odd);
  writeFileSync(join(project, "small.txt"), odd.slice(0, 500));
  const plain = '"q" \\b\\ \t x\n'.repeat(15000);
  writeFileSync(join(project, "plain.txt"), plain);
  const cases = [
    ["odd text with errors", "cat odd.txt; echo 'warned' >&2; exit 3"],
    ["small text", "cat small.txt"],
    ["3 MB of one letter", "head -c 3000000 /dev/zero | tr '\\0' a"],
  ];
  // The lines change files only in the project.
  const run = `const run = (runId, command) => window.__CORVANE__.invoke("chat_tool_execute", {
    name: "cli_exec", runId, storagePath: args[0] + "/.corvane", input: { command, cwd: args[0] } });`;
  // A fresh page listens to nothing.
  await reloadPage(app.driver);
  const unheard = await inPage(`${run}
    const out = [];
    for (const [, command] of args[1]) out.push(await run("unheard", command));
    return out;`, project, cases);
  // A page that starts listening while the run is under way has missed its
  // first pieces: the answer still carries the whole output.
  const late = await inPage(`${run}
    const answer = run("late",
      "cat plain.txt; touch ready; while [ ! -e go ]; do sleep 0.01; done; cat plain.txt");
    // Until "ready", the first pieces have been read and sent, to nobody.
    while (JSON.parse(await run("poll", "test -e ready && echo yes")).stdout !== "yes");
    await window.__CORVANE__.listen("tool:cli-output", () => {});
    await run("go", "touch go");
    return answer;`, project);
  const heard = await inPage(`${run}
    const out = [];
    for (const [, command] of args[1]) {
      let events = "";
      const stop = await window.__CORVANE__.listen("tool:cli-output", (e) => {
        if (e.payload.runId === "heard" && e.payload.stream === "stdout") events += e.payload.chunk;
      });
      const answer = await run("heard", command);
      stop();
      out.push({ answer, events });
    }
    return out;`, project, cases);
  assert.equal(unheard.error, undefined);
  assert.equal(heard.error, undefined);
  // Each read is decoded on its own, so a character cut between two reads
  // arrives as replacement characters, wherever the reads fell in that run:
  // the answer holds what the events did.
  const sent = [odd, odd.slice(0, 500), "a".repeat(3000000)];
  const uncut = (text) => text.replace(/[\ufffd\u00e9\u2028\u{1F600}]/gu, "");
  cases.forEach(([what], i) => {
    const { events, answer } = heard.value[i];
    const want = i === 0 ? { exit_code: 3, stderr: "warned" } : { exit_code: 0 };
    want.stdout = events.trim();
    assert.equal(answer, JSON.stringify(want), what);
    if (i > 0) {
      assert.equal(events, sent[i], what);
      assert.equal(unheard.value[i], answer, what);
    } else {
      const other = JSON.parse(unheard.value[i]);
      assert.deepEqual({ ...other, stdout: uncut(other.stdout) }, { ...want, stdout: uncut(want.stdout) });
      assert.equal(unheard.value[i], JSON.stringify(other), what);
    }
  });
  assert.deepEqual(JSON.parse(late.value), { exit_code: 0, stdout: (plain + plain).trim() });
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
