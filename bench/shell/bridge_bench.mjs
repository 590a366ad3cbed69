// The bridge between the page and the core, measured in the running desktop
// program under a virtual display (scripts/bench-shell.sh), each figure as a
// ratio against an anchor measured in the same run, runs interleaved:
//  - command round trips, one at a time and a burst at once, a 1 MB answer
//    (a page file read) and a 10,000-entry folder listing, against the floor:
//    a bare WebKitGTK window whose reply handler answers the same texts at
//    once on the main loop (bench/shell/bridge_floor.cpp);
//  - a loopback download with its progress events to a listening page, against
//    `curl -o` of the same file (both start from a deleted output file);
//  - shell output delivered as events to a listening page, with the tool's
//    answer, against the core alone running the same command through the
//    same runner (bench/cli_stream_bench.cpp, one turn), against reading
//    the same pipe and keeping the bytes, and against the floor of the way
//    events reach a page: a bare WebKitGTK window reading the same pipe on
//    its main loop and handing the same events to a listener in its page, in
//    script calls of about a megabyte, the page keeping the pieces and
//    joining them at the end (bridge_floor again).
// BENCH_QUICK=1 runs once with small sizes.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { programPath, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { startCatalogFake } from "../../tests/e2e/fakes/catalog.mjs";

const quick = process.env.BENCH_QUICK === "1";
const runs = quick ? 1 : 5;
const single = quick ? 50 : 1000;
const burst = quick ? 1000 : 10000;
const entries = quick ? 1000 : 10000;
// The core-alone benchmark's sizes.
const shellBytes = quick ? 16 * 1024 * 1024 : 200 * 1024 * 1024;
const downloadBytes = quick ? 8 * 1024 * 1024 : 256 * 1024 * 1024;
const floorPath = join(resolve(programPath, "../../.."), "bench/bridge_floor");
const coreBenchPath = join(resolve(programPath, "../../.."), "bench/corvane_bench");

// The measurement, run inside a page with `call(name)` answering the parsed
// envelope of the named request.
const measure = `async (call, cfg) => {
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const time = async (fn, n) => {
    const out = [];
    for (let i = 0; i < n; i++) { const t = performance.now(); await fn(); out.push(performance.now() - t); }
    return median(out);
  };
  for (let i = 0; i < 50; i++) await call("small");
  let t = performance.now();
  for (let i = 0; i < cfg.single; i++) await call("small");
  const single = (performance.now() - t) / cfg.single;
  t = performance.now();
  await Promise.all(Array.from({ length: cfg.burst }, () => call("small")));
  const burst = performance.now() - t;
  const file = await time(() => call("file"), 7);
  const listing = await time(() => call("listing"), 7);
  return { single, burst, file, listing };
}`;

function floorPage() {
  return `<!doctype html><html><body><script>
    const h = window.webkit.messageHandlers;
    const call = (name) => h.floor.postMessage(name).then((t) => {
      const r = JSON.parse(t); return r.ok ? r.value : Promise.reject(r.error); });
    (${measure})(call, ${JSON.stringify({ single, burst })})
      .then((r) => h.result.postMessage(JSON.stringify(r)));
  </script></body></html>`;
}

// The events floor's page: it starts the line, keeps what its listener gets
// and, once the floor says the output has ended, joins it into one text (as
// the program's page answers the call with the whole output) and posts the
// time.
function floorEventsPage(command) {
  return `<!doctype html><html><body><script>
    const h = window.webkit.messageHandlers;
    const pieces = [];
    const listener = (payload) => { pieces.push(payload.chunk); };
    const t = performance.now();
    window.__floor = {
      dispatchAll(list) { for (const [name, payload] of list) if (name === "tool:cli-output") listener(payload); },
      end() {
        const bytes = pieces.join("").length;
        h.result.postMessage(JSON.stringify({ ms: performance.now() - t, bytes }));
      },
    };
    h.events.postMessage(${JSON.stringify(command)});
  </script></body></html>`;
}

function runFloor(page, answers) {
  return new Promise((ok, fail) => {
    const child = spawn(floorPath, [page, answers], { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("exit", (code) => (code === 0 ? ok(JSON.parse(out)) : fail(new Error(`floor: ${code}`))));
  });
}

// One run of the shell tool in the core alone, events counted and dropped.
function coreAlone() {
  return new Promise((ok, fail) => {
    const child = spawn(coreBenchPath, ["--benchmark_filter=BM_ShellOutputVsPipeAndKeep",
      "--benchmark_format=json"], { env: { ...process.env, BENCH_RUNS: "1" },
      stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("exit", (code) => code === 0
      ? ok(JSON.parse(out).benchmarks[0].ours_ms_median)
      : fail(new Error(`core benchmark: ${code}`)));
  });
}

// Reads the command's pipe and keeps the bytes: the anchor for shell output.
function pipeAndKeep(command) {
  return new Promise((ok) => {
    const t = performance.now();
    const child = spawn("sh", ["-c", command], { stdio: ["ignore", "pipe", "ignore"] });
    const chunks = [];
    child.stdout.on("data", (d) => chunks.push(d));
    child.on("close", () => ok({ ms: performance.now() - t, bytes: Buffer.concat(chunks).length }));
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function curl(url, out) {
  rmSync(out, { force: true });
  return new Promise((ok, fail) => {
    const t = performance.now();
    const child = spawn("curl", ["-s", "-o", out, url], { stdio: "ignore" });
    child.on("exit", (code) => (code === 0 ? ok(performance.now() - t) : fail(new Error(`curl: ${code}`))));
  });
}

const rows = {};
const downloadEvents = [];
const add = (name, ours, anchor) => {
  rows[name] ??= { ours: [], anchor: [] };
  rows[name].ours.push(ours);
  rows[name].anchor.push(anchor);
};

const work = mkdtempSync(join(tmpdir(), "corvane-bridge-bench-"));
const textFile = join(work, "one-megabyte.txt");
writeFileSync(textFile, "x".repeat(1024 * 1024));
const folder = join(work, "many");
mkdirSync(folder);
for (let i = 0; i < entries; i++) writeFileSync(join(folder, `entry-${i}.txt`), "");

// The catalog fake serves the file to download.
const fileServer = await startCatalogFake({ files: { "weights.bin": Buffer.alloc(downloadBytes, 7) } });
const fileUrl = `${fileServer.url}/files/weights.bin`;
const app = await startApp();
try {
  const d = app.driver;
  await d.manage().setTimeouts({ script: 600_000 });
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"));
  const inPage = async (body, ...args) => {
    const r = await d.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const args = Array.from(arguments).slice(0, -1);
       (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`, ...args);
    if (r && r.error) throw new Error(r.error);
    return r;
  };

  // The floor answers what the program answers, byte for byte in size.
  const answers = join(work, "answers");
  mkdirSync(answers);
  const texts = await inPage(`
    const b = window.__CORVANE__;
    const env = async (p) => JSON.stringify({ ok: true, value: await p });
    return { small: await env(b.invoke("config_get", {})),
             file: await env(b.service("fs", "read_text_file", { path: args[0] })),
             listing: await env(b.invoke("fs_list_dir", { path: args[1] })) };`, textFile, folder);
  for (const [name, text] of Object.entries(texts)) writeFileSync(join(answers, `${name}.json`), text);
  const page = join(work, "floor.html");
  writeFileSync(page, floorPage());

  const command = `head -c ${shellBytes} /dev/zero | tr '\\0' a`;
  const eventsPage = join(work, "floor-events.html");
  writeFileSync(eventsPage, floorEventsPage(command));
  for (let i = 0; i < runs; i++) {
    const ours = await inPage(`
      const b = window.__CORVANE__;
      const call = (name) => name === "small" ? b.invoke("config_get", {})
        : name === "file" ? b.service("fs", "read_text_file", { path: args[1] })
        : b.invoke("fs_list_dir", { path: args[2] });
      return (${measure})(call, args[0]);`, { single, burst }, textFile, folder);
    const floor = await runFloor(page, answers);
    add(`single call, ms (mean of ${single})`, ours.single, floor.single);
    add(`burst of ${burst} at once, ms`, ours.burst, floor.burst);
    add("1 MB answer (page file read), ms", ours.file, floor.file);
    add(`listing of ${entries} entries, ms`, ours.listing, floor.listing);

    const download = await inPage(`
      const b = window.__CORVANE__;
      let events = 0;
      const stop = await b.listen("model:download-progress", () => { events++; });
      const t = performance.now();
      const path = await b.invoke("models_download", { input: { modelId: "bench-model",
        downloadUrl: args[0], fileName: "weights.bin", category: "bench" } });
      const ms = performance.now() - t;
      stop();
      return { ms, path, events };`, fileUrl);
    if (statSync(download.path).size !== downloadBytes) throw new Error("the download is incomplete");
    rmSync(download.path);
    rmSync(download.path.replace(/\.bin$/, ".json"), { force: true });
    const curlMs = await curl(fileUrl, join(work, "curl.bin"));
    add(`download of ${downloadBytes >> 20} MiB to a listening page / curl, ms`, download.ms, curlMs);
    downloadEvents.push(download.events);

    const shell = await inPage(`
      const b = window.__CORVANE__;
      let bytes = 0;
      const stop = await b.listen("tool:cli-output", (e) => { bytes += e.payload.chunk.length; });
      const t = performance.now();
      await b.invoke("chat_tool_execute", { name: "cli_exec", runId: "bench", storagePath: "",
        input: { command: args[0] } });
      const ms = performance.now() - t;
      stop();
      return { ms, bytes };`, command);
    const anchor = await pipeAndKeep(command);
    if (shell.bytes !== anchor.bytes) throw new Error(`shell output went missing: ${shell.bytes}`);
    const core = await coreAlone();
    add(`shell output of ${shellBytes >> 20} MiB to a listening page / the core alone, ms`,
      shell.ms, core);
    add(`shell output of ${shellBytes >> 20} MiB to a listening page / pipe and keep, ms`,
      shell.ms, anchor.ms);
    const floorEvents = await runFloor(eventsPage, answers);
    if (floorEvents.bytes !== anchor.bytes) throw new Error(`the floor lost output: ${floorEvents.bytes}`);
    add(`shell output of ${shellBytes >> 20} MiB to a listening page / bare WebKit delivering the same events, ms`,
      shell.ms, floorEvents.ms);
    add(`shell output of ${shellBytes >> 20} MiB: bare WebKit delivering the same events / pipe and keep, ms`,
      floorEvents.ms, anchor.ms);
  }
} finally {
  await app.stop();
  await fileServer.close();
}

const results = {};
for (const [name, { ours, anchor }] of Object.entries(rows)) {
  const ratios = ours.map((o, i) => o / anchor[i]);
  results[name] = {
    ours: median(ours).toFixed(3),
    anchor: median(anchor).toFixed(3),
    "ratio (median)": median(ratios).toFixed(2),
    "ratio (min)": Math.min(...ratios).toFixed(2),
  };
}
results["progress events per download"] = downloadEvents.join(", ");
console.log(JSON.stringify({ "bridge, against the floor (anchor) measured in the same run": results }, null, 2));
