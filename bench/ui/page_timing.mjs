// Timing helpers shared by the interface benchmarks.

/** Median, minimum and maximum of a list of milliseconds, as fixed texts. */
export function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  const median = s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  return { median: median.toFixed(1), min: s[0].toFixed(1), max: s.at(-1).toFixed(1) };
}

/**
 * The median of the round-by-round ratios of two lists of milliseconds taken in the same
 * rounds (each pair in the same page, interleaved), with the smallest and largest.
 */
export function ratio(ours, baseline) {
  const r = ours.map((x, i) => x / baseline[i]).sort((a, b) => a - b);
  const mid = Math.floor(r.length / 2);
  const median = r.length % 2 ? r[mid] : (r[mid - 1] + r[mid]) / 2;
  return { median: median.toFixed(2), min: r[0].toFixed(2), max: r.at(-1).toFixed(2) };
}

/**
 * Page script defining `watch(start, ready, describe)`: runs `start`, then resolves {ms}
 * once `ready()` holds and the next frame has begun (the one after the change was drawn),
 * or {error: describe()} after `timeoutMs`.
 */
export const frameWatch = (timeoutMs) => `
  const watch = (start, ready, describe) => new Promise((ok) => {
    const t0 = performance.now();
    start();
    const check = () => {
      if (ready()) return requestAnimationFrame(() => ok({ ms: performance.now() - t0 }));
      if (performance.now() - t0 > ${timeoutMs}) return ok({ error: describe() });
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });`;

/** Runs an async page script body; an {error} answer becomes a thrown Error named `what`. */
export async function runInPage(driver, what, body) {
  const r = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`,
  );
  if (r.error) throw new Error(`${what}: ${r.error}`);
  return r;
}
