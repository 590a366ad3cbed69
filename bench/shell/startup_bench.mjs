// Start-up and memory of the desktop program, run under a virtual display
// (scripts/bench-shell.sh):
//  - time from process start to the first page load, against a bare WebKitGTK
//    window loading the same interface;
//  - resident memory at idle (the program and its web processes).
// BENCH_QUICK=1 runs each measurement once.
import { spawn, execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { homeEnv, newHome, programPath, startApp, waitFor } from "../../tests/e2e/harness.mjs";

const quick = process.env.BENCH_QUICK === "1";
const buildDir = resolve(programPath, "../../..");
const bare = join(buildDir, "bench/bare_webview");
const dist = join(buildDir, "ui-dist");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function timeToLoad(program, args, env) {
  return new Promise((ok, fail) => {
    const started = process.hrtime.bigint();
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("loaded")) ok(Number(process.hrtime.bigint() - started) / 1e6);
    });
    child.on("exit", (code) => {
      if (!out.includes("loaded")) fail(new Error(`${program} exited with ${code} before loading`));
    });
  });
}

function treeRssKiB(pid) {
  const pids = [pid];
  for (let i = 0; i < pids.length; i++) {
    try {
      const kids = execFileSync("pgrep", ["-P", String(pids[i])], { encoding: "utf8" });
      pids.push(...kids.trim().split("\n").filter(Boolean).map(Number));
    } catch {
      // no children
    }
  }
  let total = 0;
  let own = 0;
  for (const p of pids) {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"));
      if (m) {
        total += Number(m[1]);
        if (p === pid) own = Number(m[1]);
      }
    } catch {
      // gone
    }
  }
  return { own, total, processes: pids.length };
}

const runs = quick ? 1 : 7;
const results = {};

// Start-up: the program against the bare window, alternating.
const program = [];
const baseline = [];
for (let i = 0; i < runs; i++) {
  const home = newHome();
  program.push(await timeToLoad(programPath, [], { ...homeEnv(home), CORVANE_EXIT_AFTER_LOAD: "1" }));
  baseline.push(await timeToLoad(bare, [dist], homeEnv(home)));
}
results["start to first load, ms (median)"] = {
  corvane: median(program).toFixed(1),
  "bare WebKitGTK": median(baseline).toFixed(1),
};

// Idle memory of one running program.
const app = await startApp();
try {
  const d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"));
  await sleep(quick ? 500 : 3000);
  const rss = treeRssKiB(app.pid);
  results["resident memory at idle, MiB"] = {
    program: (rss.own / 1024).toFixed(1),
    "program + web processes": (rss.total / 1024).toFixed(1),
    processes: rss.processes,
  };
} finally {
  await app.stop();
}
console.log(JSON.stringify(results, null, 2));
