// Start-up and memory of the desktop program, run under a virtual display
// (scripts/bench-shell.sh). Every figure is a ratio against an anchor measured
// in the same run, the runs of all variants interleaved, median and minimum:
//  - time from process start to the first page load and to the interface's
//    header on screen, against a bare WebKitGTK window (bench/bare_webview)
//    showing the same interface with the program's WebKit settings, and
//    showing a trivial page (WebKit's default settings, and the program's);
//  - memory at idle: the proportional set sizes (PSS) of the program and its
//    web processes summed, against the bare window showing the same interface.
// Every run starts from a fresh home; the graphics driver's shader cache is
// shared, as on a desktop where it outlives one start.
// BENCH_QUICK=1 runs each variant once.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { homeEnv, newHome, programPath } from "../../tests/e2e/harness.mjs";

const quick = process.env.BENCH_QUICK === "1";
const buildDir = resolve(programPath, "../../..");
const bare = join(buildDir, "bench/bare_webview");
const dist = join(buildDir, "ui-dist");
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS ?? 9);
const memoryRounds = quick ? 1 : Number(process.env.BENCH_MEMORY_ROUNDS ?? 5);
const settleMs = quick ? 500 : 3000;
const startTimeoutMs = 60_000;
const shaderCache = mkdtempSync(join(tmpdir(), "corvane-bench-shaders-"));

// The WebKit settings of the program's windows that decide how a frame is
// drawn (src/shell/windows.cpp): no accelerated compositing.
const programSettings = ["--no-compositing"];

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};
const min = (xs) => Math.min(...xs);

// What a variant runs (the program, or the bare window with `args`) and the
// line it prints at the moment measured.
const load = (args) => ({ args: ["--until=load", ...args], line: "loaded" });
const header = (args) => ({ args: ["--until=paint", ...args], line: "painted" });
const startupVariants = {
  "corvane load": { program: true, env: { CORVANE_EXIT_AFTER_LOAD: "1" }, line: "loaded" },
  "corvane header": { program: true, env: { CORVANE_EXIT_AFTER_PAINT: "1" }, line: "painted" },
  "bare, same page, load": load([...programSettings, dist]),
  "bare, same page, header": header([...programSettings, dist]),
  "bare, trivial page, load": load(["--trivial"]),
  "bare, trivial page, header": header(["--trivial"]),
  "bare, trivial page, same settings, header": header([...programSettings, "--trivial"]),
};
const memoryVariants = {
  corvane: { program: true, env: { CORVANE_REPORT_PAINT: "1" }, line: "painted" },
  "bare, same page": { args: ["--until=paint", "--stay", ...programSettings, dist], line: "painted" },
};

// The process and all its descendants (the web and network processes).
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      // The parent's id is the second field after the parenthesised name.
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) total += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// Starts a variant in `home`; resolves once it prints its line, with the
// milliseconds since the start, the child and its process tree at that moment.
function start(variant, home) {
  const env = { ...homeEnv(home), MESA_SHADER_CACHE_DIR: shaderCache, ...variant.env };
  const [file, args] = variant.program ? [programPath, []] : [bare, variant.args];
  const what = `${file} ${args.join(" ")}`;
  return new Promise((ok, fail) => {
    const started = process.hrtime.bigint();
    const child = spawn(file, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    let done = false;
    // A web process that dies leaves its program waiting: give up on it.
    const timer = setTimeout(() => {
      if (done) return;
      done = true;
      for (const pid of processTree(child.pid).reverse()) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // gone meanwhile
        }
      }
      fail(new Error(`${what} printed no "${variant.line}" within ${startTimeoutMs} ms`));
    }, startTimeoutMs);
    child.stdout.on("data", (d) => {
      out += d;
      if (!done && out.includes(variant.line)) {
        done = true;
        clearTimeout(timer);
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        ok({ ms, child, tree: processTree(child.pid) });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      if (!done) fail(new Error(`${what} exited with ${code} before "${variant.line}"`));
    });
  });
}

// Ends a started variant (unless it ends by itself) and waits until its web
// processes have followed it out, so runs never overlap.
async function stop({ child, tree }, signal) {
  if (child.exitCode === null && child.signalCode === null) {
    const exit = new Promise((ok) => child.once("exit", ok));
    if (signal) child.kill(signal);
    await exit;
  }
  for (let i = 0; i < 250 && tree.some((pid) => existsSync(`/proc/${pid}`)); i++) await sleep(20);
}

async function inFreshHome(fn) {
  const home = newHome();
  try {
    return await fn(home);
  } finally {
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
}

// Interleaved: every round runs each variant once, in an order rotated from
// round to round so no variant always follows the same one. Full runs begin
// with a round that is not counted (it fills the shader cache).
async function interleave(variants, count, measure) {
  const names = Object.keys(variants);
  const samples = Object.fromEntries(names.map((n) => [n, []]));
  const warmUp = quick ? 0 : 1;
  for (let round = -warmUp; round < count; round++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(k + names.length + round) % names.length];
      const value = await inFreshHome((home) => measure(variants[name], home));
      if (round >= 0) samples[name].push(value);
    }
  }
  return samples;
}

const ratio = (ours, anchor) => (ours / anchor).toFixed(2);
function compare(samples, ours, anchor, unit) {
  const o = samples[ours];
  const a = samples[anchor];
  return {
    anchor,
    "median ratio": ratio(median(o), median(a)),
    "min ratio": ratio(min(o), min(a)),
    [`median ${unit}, ours / anchor`]: `${median(o).toFixed(1)} / ${median(a).toFixed(1)}`,
    [`min ${unit}, ours / anchor`]: `${min(o).toFixed(1)} / ${min(a).toFixed(1)}`,
  };
}

try {
  const startup = await interleave(startupVariants, rounds, async (variant, home) => {
    const run = await start(variant, home);
    await stop(run);
    return run.ms;
  });
  const memory = await interleave(memoryVariants, memoryRounds, async (variant, home) => {
    const run = await start(variant, home);
    await sleep(settleMs);
    run.tree = processTree(run.child.pid);
    const kib = pssKiB(run.tree);
    await stop(run, "SIGTERM");
    return kib / 1024;
  });

  const results = {
    runs: { "start-up": rounds, memory: memoryRounds },
    "start to first load": [
      compare(startup, "corvane load", "bare, same page, load", "ms"),
      compare(startup, "corvane load", "bare, trivial page, load", "ms"),
    ],
    "start to header on screen": [
      compare(startup, "corvane header", "bare, same page, header", "ms"),
      compare(startup, "corvane header", "bare, trivial page, header", "ms"),
      compare(startup, "corvane header", "bare, trivial page, same settings, header", "ms"),
    ],
    "memory at idle, PSS of the program and its web processes": [
      compare(memory, "corvane", "bare, same page", "MiB"),
    ],
    goals: {
      "header on screen <= 1.3 x bare window, trivial page": ratio(
        median(startup["corvane header"]),
        median(startup["bare, trivial page, header"]),
      ),
      "memory <= 1.1 x bare window, same page": ratio(
        median(memory.corvane),
        median(memory["bare, same page"]),
      ),
    },
  };
  console.log(JSON.stringify(results, null, 2));
} finally {
  rmSync(shaderCache, { recursive: true, force: true, maxRetries: 5 });
}
