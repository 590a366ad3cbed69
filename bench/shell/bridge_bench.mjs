// The bridge between the page and the core, measured in the running desktop
// program under a virtual display (scripts/bench-shell.sh): command round
// trips, single and in a burst.
// BENCH_QUICK=1 runs each measurement once with a small burst.
import { startApp, waitFor } from "../../tests/e2e/harness.mjs";

const quick = process.env.BENCH_QUICK === "1";
const results = {};

// Round trips in one running program.
const app = await startApp();
try {
  const d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"));
  const single = quick ? 50 : 1000;
  const burst = quick ? 1000 : 10000;
  const r = await d.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [single, burst] = [arguments[0], arguments[1]];
     (async () => {
       const b = window.__CORVANE__;
       for (let i = 0; i < 20; i++) await b.invoke("config_get", {});
       let t = performance.now();
       for (let i = 0; i < single; i++) await b.invoke("config_get", {});
       const perCall = (performance.now() - t) / single;
       t = performance.now();
       await Promise.all(Array.from({ length: burst }, () => b.invoke("config_get", {})));
       const burstMs = performance.now() - t;
       return { perCall, burstMs };
     })().then(done, (e) => done({ error: String(e) }));`,
    single,
    burst,
  );
  if (r.error) throw new Error(r.error);
  results["round trip page -> core -> page"] = {
    [`single call, ms (mean of ${single})`]: r.perCall.toFixed(3),
    [`burst of ${burst}, ms`]: r.burstMs.toFixed(1),
    "burst, calls/s": Math.round((burst / r.burstMs) * 1000),
  };
} finally {
  await app.stop();
}
console.log(JSON.stringify(results, null, 2));
