// The chat pages under load, measured in the desktop program under a virtual
// display (scripts/bench-ui.sh) against the fake chat server on loopback:
//  - a long session: a session file of BENCH_MESSAGES messages is written into
//    the project's session folder; timed are the navigation to
//    #/session-mode/<id> until its last message is drawn (each run in a freshly
//    loaded page), and scrolling the transcript from top to bottom by one
//    viewport per frame (total time and frame gaps);
//  - a long streamed answer: BENCH_EVENTS small "text" events, written by the
//    server BENCH_CHUNK events at a time; counted are the changes of the
//    streamed message's text per animation frame (a MutationObserver on the
//    transcript and a requestAnimationFrame counter), and checked that the
//    drawn and the stored text are whole; frame gaps are sampled while it
//    streams and again from the last word until it is stored and drawn as a
//    stored message;
//  - a large answer of 20, 80 and 320 kB (BENCH_LARGE_KB) of headings,
//    paragraphs, long lists, code blocks and quotes, sent in one "text" event
//    and again paced as a server streams (200 characters every 10 ms): timed
//    are the request until its end is drawn, and the longest frame gap from
//    the request until the answer is stored and drawn as such (goal: under
//    100 ms, and the time growing with the size, not its square);
//  - "Show all output" of a stored tool log of BENCH_LOG_MB MiB (short lines):
//    the card is opened, then the switch clicked; timed are the click until
//    the lines are drawn, and the longest frame gap meanwhile;
//  - opening the card of a stored tool log of one line of BENCH_LOG_MB MiB,
//    and of one of 150 lines of 27 kB with all output shown: timed are the
//    click until the output is drawn and the longest frame gap until the end
//    of the log is drawn (goal: no frame over 200 ms), against a log of one
//    short line;
//  - a tool that prints BENCH_TOOL_MB MiB: the server asks for `cli_exec`
//    approval, the bench clicks Approve, and while the command runs the page's
//    frame gaps and setTimeout(0) lag are sampled until the tool result is
//    posted to /chat/approve-tool.
//  - the first large output after the program starts: in a fresh program a
//    command printing BENCH_LOG_MB MB in one line (and in another, 150 lines
//    of 27 kB) is approved twice; the frame gaps and setTimeout(0) lag of the
//    first against the second, from Approve until the reply is drawn, in
//    windows drawn as the person's are and as driven ones are.
// Each case runs in a program of its own; a case that fails (a deadline
// passed, a page that stopped answering, a wrong result) is reported with its
// reason, the next case still runs, and the bench exits with 1. Times are taken
// in the page (performance.now) except the posting of the tool result, which
// the fake server sees. BENCH_QUICK=1 runs each case once with 2,000 events
// and a 20 MiB tool output; BENCH_ROUNDS, BENCH_MESSAGES, BENCH_EVENTS,
// BENCH_CHUNK, BENCH_TOOL_MB and BENCH_TIMEOUT_MS change the defaults;
// BENCH_CASES=open,stream,large,showall,longlines,tool,firstoutput picks the cases.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { inPage, reloadPage, startApp, waitFor, withTimeout } from "../../tests/e2e/harness.mjs";
import { event, startChatServer } from "../../tests/e2e/fakes/chat-server.mjs";

const quick = process.env.BENCH_QUICK === "1";
const rounds = quick ? 1 : Number(process.env.BENCH_ROUNDS ?? 5);
const toolRounds = quick ? 1 : Number(process.env.BENCH_TOOL_ROUNDS ?? 3);
const messageCount = Number(process.env.BENCH_MESSAGES ?? 2000);
// The baseline session the long one is compared with.
const BASE_MESSAGES = 20;
const eventCount = Number(process.env.BENCH_EVENTS ?? (quick ? 2000 : 20_000));
const chunkEvents = Number(process.env.BENCH_CHUNK ?? 50);
const toolMiB = Number(process.env.BENCH_TOOL_MB ?? (quick ? 20 : 200));
const logMiB = Number(process.env.BENCH_LOG_MB ?? 4);
const timeoutMs = Number(process.env.BENCH_TIMEOUT_MS ?? 60_000);
// Which cases run (all by default).
const cases = new Set(
  (process.env.BENCH_CASES ?? "open,stream,large,showall,longlines,tool,firstoutput").split(",").map((c) => c.trim()),
);
// The big tool output needs longer: the command, the live output and the
// posting of the whole result.
const toolTimeoutMs = Number(process.env.BENCH_TOOL_TIMEOUT_MS ?? Math.max(timeoutMs, 300_000));

const transcript = "[data-testid=chat-transcript]";
const textbox = "[data-testid=chat-view] [role=textbox]";
const ENTER = "\uE007";

// ---------------------------------------------------------------------------
// Numbers

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};
const fixed = (x, digits = 1) => Number(x).toFixed(digits);
const stats = (xs, digits = 1) => ({
  median: fixed(median(xs), digits),
  min: fixed(Math.min(...xs), digits),
  max: fixed(Math.max(...xs), digits),
});

// ---------------------------------------------------------------------------
// Session files, as the core writes them

const sessionId = () => {
  const stamp = new Date().toISOString().slice(0, 19).replaceAll(":", "-");
  return `${stamp}_${randomBytes(4).toString("hex")}`;
};

function writeSession(dir, id, messages) {
  const now = new Date().toISOString();
  mkdirSync(dir, { recursive: true });
  const session = { id, model: null, messages, createdAt: now, updatedAt: now };
  writeFileSync(join(dir, `${id}.json`), JSON.stringify(session, null, 2));
}

const storedMessages = (dir, id) => JSON.parse(readFileSync(join(dir, `${id}.json`), "utf8")).messages;

// A conversation of plain questions and answers in the shapes replies take:
// paragraphs, lists, code blocks, inline code.
function conversation(count, marker) {
  const messages = [];
  for (let i = 0; i < count; i++) {
    let content;
    if (i % 2 === 0) {
      content = `Question ${i}: how do I convert the files in batch ${i} and keep their names?`;
    } else if (i % 10 === 1) {
      content =
        `Answer ${i}. Run this in the project folder:\n\n` +
        "```sh\n" +
        `for f in batch-${i}/*.wav; do\n  convert --in "$f" --out "out/$(basename "$f" .wav).flac"\ndone\n` +
        "```\n\n" +
        "Each output keeps the input's name with the new extension.";
    } else if (i % 10 === 5) {
      content =
        `Answer ${i}. There are three steps:\n\n` +
        `1. Open **batch ${i}** in the file panel.\n` +
        "2. Pick the output format and the `out/` folder.\n" +
        "3. Start the run and watch the log.\n\n" +
        "The log shows one line per file.";
    } else {
      content =
        `Answer ${i}. The converter reads each file of batch ${i}, writes the result next to it ` +
        "and leaves the original untouched. Names keep their stem; only the extension changes. " +
        "Files that fail are listed at the end with the reason, and nothing is overwritten unless " +
        "you ask for it with `--force`.";
    }
    messages.push({ type: "message", role: i % 2 === 0 ? "user" : "assistant", content });
  }
  messages[count - 1].content += ` ${marker}`;
  return messages;
}

// ---------------------------------------------------------------------------
// In the page

// Frame gaps (requestAnimationFrame to requestAnimationFrame) and setTimeout(0)
// lag, kept in `window.__benchSampler` until `stop()`.
const samplerScript = `
  const s = { frames: [], lags: [], running: true, marks: {}, worst: { gap: 0, endedAt: 0 } };
  s.start = performance.now();
  let lastFrame = null;
  const frame = () => {
    if (!s.running) return;
    const now = performance.now();
    if (lastFrame !== null) {
      s.frames.push(now - lastFrame);
      if (now - lastFrame > s.worst.gap) s.worst = { gap: now - lastFrame, endedAt: now - s.start };
    }
    lastFrame = now;
    if (s.onFrame) s.onFrame(now);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const tick = (asked) => {
    if (!s.running) return;
    s.lags.push(performance.now() - asked);
    const next = performance.now();
    setTimeout(() => tick(next), 0);
  };
  const first = performance.now();
  setTimeout(() => tick(first), 0);
  s.stop = () => {
    s.running = false;
    const q = (xs, p) => { const v = [...xs].sort((a, b) => a - b);
      return v.length ? v[Math.min(v.length - 1, Math.ceil(p * v.length) - 1)] : 0; };
    // A long run holds too many samples to spread into Math.max.
    const max = (xs) => xs.reduce((a, b) => (b > a ? b : a), 0);
    return {
      ms: performance.now() - s.start,
      frames: s.frames.length,
      frameMax: max(s.frames), frameP95: q(s.frames, 0.95), frameP50: q(s.frames, 0.5),
      framesOver50: s.frames.filter((g) => g > 50).length,
      framesOver200: s.frames.filter((g) => g > 200).length,
      lagMax: max(s.lags), lagP95: q(s.lags, 0.95), lags: s.lags.length,
      marks: s.marks, worst: s.worst,
    };
  };
  window.__benchSampler = s;`;

// Notes when the page calls the chat server, in `window.__benchPosts`.
const fetchSpyScript = `
  if (!window.__benchPosts) {
    window.__benchPosts = [];
    const original = window.fetch;
    window.fetch = function (input, init) {
      const url = String(input && input.url ? input.url : input);
      if (url.includes("/chat/")) window.__benchPosts.push({ path: new URL(url).pathname, t: performance.now() });
      return original.apply(this, arguments);
    };
  }`;

// Names of the server's holds, each used once.
const holds = [];
const newHold = (what) => {
  holds.push(`${what}-${holds.length}-${randomBytes(3).toString("hex")}`);
  return holds.at(-1);
};

// ---------------------------------------------------------------------------
// The program and its page

// Starts the program on the project folder and hands the case its helpers.
async function startCase(server, env = {}) {
  const app = await startApp({ env: { CORVANE_LLM_SERVER_URL: server.url, ...env } });
  const d = app.driver;
  const project = join(app.home, "project");
  const sessionsDir = join(project, ".corvane", "chat-sessions");
  // Every call below has a deadline of its own, in the page and here.
  await withTimeout(d.manage().setTimeouts({ script: toolTimeoutMs + 60_000 }), 10_000, "setting the script timeout")
    .catch(async (e) => {
      await app.stop();
      throw e;
    });

  // Runs `body` in the page, which gives up after `deadline` ms with a reason;
  // a page that stops answering is given up on `grace` ms later.
  const run = async (what, deadline, body, ...args) => {
    const grace = 15_000;
    const r = await withTimeout(inPage(d, body, deadline, ...args), deadline + grace, what).catch((e) => {
      if (/timed out/.test(e.message)) {
        throw new Error(`${what}: the page did not answer for ${deadline + grace} ms (its main thread never got free)`);
      }
      throw e;
    });
    if (r.error) throw new Error(`${what}: ${r.error}`);
    return r.value;
  };
  const script = (what, body, ...args) => withTimeout(d.executeScript(body, ...args), timeoutMs, what);
  // One look at the page for `waitFor`, which asks again until its deadline.
  const ask = (body) => withTimeout(d.executeScript(body), 10_000, "a look at the page");
  const header = "return !!document.querySelector('[data-testid=shell-header]')";
  const ctx = {
    app,
    d,
    project,
    sessionsDir,
    run,
    script,
    ask,
    posts: (path) => server.requests.filter((r) => r.method === "POST" && r.path === path),
    async freshPage() {
      // Away from the chat first, so the reload does not land on it.
      await script("leaving the chat", 'location.hash = "#/logs-mode"');
      await withTimeout(d.navigate().refresh(), timeoutMs, "reloading the page");
      await waitFor(() => ask(header), { timeout: timeoutMs, what: "the page after a reload" });
      await script("the fetch spy", fetchSpyScript);
    },
    async openSession(id) {
      await script("opening the session", `location.hash = ${JSON.stringify(`#/session-mode/${id}`)}`);
      return waitFor(() => ask(`return document.querySelector(${JSON.stringify(textbox)})`), {
        timeout: timeoutMs,
        what: `the message box of session ${id}`,
      });
    },
    async say(box, text) {
      await withTimeout(box.click(), timeoutMs, "focusing the message box");
      await withTimeout(box.sendKeys(text, ENTER), timeoutMs, "typing the message");
    },
    idle: () =>
      waitFor(() => ask(`return !document.querySelector("[aria-label='Stop generating']")`), {
        timeout: timeoutMs,
        what: "the end of the answer (Stop gone)",
      }),
  };
  try {
    // The new document's header: a look right after location.reload() can still see the old
    // one, and a route set on it is lost when the reload lands.
    await reloadPage(d, `localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project)})`, {
      timeout: timeoutMs,
    });
  } catch (e) {
    await app.stop();
    throw e;
  }
  return ctx;
}

// ---------------------------------------------------------------------------
// A long session: opening it and scrolling through it

async function longSession(ctx) {
  const { run, sessionsDir } = ctx;
  const id = sessionId();
  const marker = `END-OF-SESSION-${randomBytes(3).toString("hex")}`;
  writeSession(sessionsDir, id, conversation(messageCount, marker));
  // The baseline: a session of 20 messages, opened in the same rounds.
  const baseId = sessionId();
  writeSession(sessionsDir, baseId, conversation(BASE_MESSAGES, marker));
  const openBase = [];
  const open = [];
  const scroll = [];
  const scrollP95 = [];
  const scrollMax = [];
  let shape = null;
  const openSession = (sid) =>
    run(
      "opening the long session",
      timeoutMs,
      `const [deadline, hash, marker] = args;
       const t0 = performance.now();
       location.hash = hash;
       const shown = () => {
         const t = document.querySelector(${JSON.stringify(transcript)});
         return t ? t.querySelectorAll("[data-role]") : [];
       };
       return await new Promise((ok, fail) => {
         const check = () => {
           const all = shown();
           const last = all.length ? all[all.length - 1] : null;
           if (last && last.textContent.includes(marker)) {
             return requestAnimationFrame(() => ok({ ms: performance.now() - t0, shown: all.length }));
           }
           if (performance.now() - t0 > deadline) {
             return fail(new Error("the last message was not drawn within " + deadline + " ms: " +
               all.length + " messages shown, at " + location.hash));
           }
           requestAnimationFrame(check);
         };
         requestAnimationFrame(check);
       });`,
      `#/session-mode/${sid}`,
      marker,
    );
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    await ctx.freshPage();
    const b = await openSession(baseId);
    await ctx.freshPage();
    const o = await openSession(id);
    const s = await run(
      "scrolling the long session",
      timeoutMs,
      `const [deadline] = args;
       const el = document.querySelector(${JSON.stringify(transcript)});
       const frame = () => new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
       // The page scrolls itself to the end after loading; let that finish.
       let still = 0, last = el.scrollTop;
       const settle = performance.now();
       while (still < 10 && performance.now() - settle < 5000) {
         await frame();
         still = el.scrollTop === last ? still + 1 : 0;
         last = el.scrollTop;
       }
       el.style.scrollBehavior = "auto";
       el.scrollTop = 0;
       await frame(); await frame();
       if (el.scrollTop !== 0) throw new Error("the transcript did not go to the top (scrollTop " + el.scrollTop + ")");
       const height = el.scrollHeight, view = el.clientHeight;
       if (height <= view) throw new Error("the transcript does not scroll (" + height + " px in " + view + " px)");
       const gaps = [];
       const t0 = performance.now();
       let prev = t0;
       for (;;) {
         const now = await frame();
         gaps.push(now - prev);
         prev = now;
         if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) break;
         if (now - t0 > deadline) throw new Error("scrolling did not reach the end within " + deadline +
           " ms (at " + el.scrollTop + " of " + el.scrollHeight + " px)");
         el.scrollTop += view;
       }
       el.style.scrollBehavior = "";
       const v = [...gaps].sort((a, b) => a - b);
       return { ms: performance.now() - t0, frames: gaps.length, height, view,
         p95: v[Math.min(v.length - 1, Math.ceil(0.95 * v.length) - 1)], max: v[v.length - 1] };`,
    );
    if (round < 0) continue;
    openBase.push(b.ms);
    open.push(o.ms);
    scroll.push(s.ms);
    scrollP95.push(s.p95);
    scrollMax.push(s.max);
    shape = { shown: o.shown, height: s.height, view: s.view, frames: s.frames };
  }
  return {
    runs: rounds,
    "navigation to the last message drawn, ms": stats(open),
    [`the same for ${BASE_MESSAGES} messages (baseline), ms`]: stats(openBase),
    "ratio long / baseline (goal at most 1.5)": fixed(median(open) / median(openBase), 2),
    "scroll top to bottom, one viewport per frame, ms": stats(scroll),
    "scroll frame gap p95, ms": stats(scrollP95),
    "scroll frame gap max, ms": stats(scrollMax),
    "messages in the page / transcript height px / viewport px / scroll frames":
      `${shape.shown} / ${shape.height} / ${shape.view} / ${shape.frames}`,
  };
}

// ---------------------------------------------------------------------------
// A long streamed answer: text changes per frame

async function streamedAnswer(ctx, server) {
  const { run, sessionsDir } = ctx;
  const words = Array.from({ length: eventCount }, (_, i) => (i % 40 === 39 ? `w${i}\n\n` : `w${i} `));
  const expected = words.join("");
  const lastWord = `w${eventCount - 1}`;
  const total = [];
  const perFrameMean = [];
  const perFrameMax = [];
  const gapMax = [];
  // Streaming beside a session of 2 messages (the baseline) and of the long one.
  const gaps = { short: { p95: [], max: [], end: [] }, long: { p95: [], max: [], end: [] } };
  let detail = null;
  for (let turn = 0; turn < 2 * rounds; turn++) {
    const which = turn % 2 === 0 ? "short" : "long";
    await ctx.freshPage();
    const id = sessionId();
    writeSession(sessionsDir, id, conversation(which === "short" ? 2 : messageCount, ""));
    // When the server began the answer and when it had written all of it.
    const served = {};
    const steps = [{ write: () => ((served.start = Date.now()), event({ type: "start" })) }];
    for (let i = 0; i < eventCount; i += chunkEvents) {
      const chunk = words.slice(i, i + chunkEvents).map((w) => event({ type: "text", data: w })).join("");
      steps.push({ write: chunk }, { pause: 1 });
    }
    const hold = newHold("text-checked");
    steps.push({ write: () => ((served.end = Date.now()), "") }, { hold }, { write: event({ type: "done" }) });
    server.script("/chat/stream", steps);
    const box = await ctx.openSession(id);
    await run(
      "watching the transcript",
      timeoutMs,
      `${samplerScript}
       const [, lastWord, expectedBare] = args;
       const t = document.querySelector(${JSON.stringify(transcript)});
       const m = { changes: 0, inFrame: 0, perFrame: [], lastLen: -1, first: null, last: null, done: null };
       // The answer still arriving: the last assistant message with the cursor after it.
       const streamed = () => {
         const all = t.querySelectorAll("[data-role=assistant]");
         const el = all[all.length - 1];
         return el && el.lastElementChild && el.lastElementChild.classList.contains("animate-pulse") ? el : null;
       };
       const observer = new MutationObserver(() => {
         const el = streamed();
         if (!el) return;
         const text = el.textContent;
         if (text.length === m.lastLen) return;
         const now = performance.now();
         m.lastLen = text.length;
         m.changes += 1;
         m.inFrame += 1;
         if (m.first === null) m.first = now;
         m.last = now;
         if (m.done === null && text.includes(lastWord)) {
           m.done = now;
           m.whole = text.replace(/\\s+/g, "").replace(/▊$/, "") === expectedBare;
           m.shownLength = text.length;
         }
       });
       observer.observe(t, { childList: true, characterData: true, subtree: true });
       window.__benchSampler.onFrame = () => {
         if (m.first === null || (m.done !== null && m.inFrame === 0)) return;
         m.perFrame.push(m.inFrame);
         m.inFrame = 0;
       };
       m.observer = observer;
       window.__benchStream = m;`,
      lastWord,
      expected.replace(/\s+/g, ""),
    );
    await ctx.say(box, `please write ${eventCount} words`);
    const r = await run(
      "the streamed answer",
      timeoutMs,
      `const [deadline] = args;
       const m = window.__benchStream;
       const t0 = performance.now();
       await new Promise((ok, fail) => {
         const check = () => {
           if (m.done !== null) return requestAnimationFrame(() => requestAnimationFrame(ok));
           if (performance.now() - t0 > deadline) {
             return fail(new Error("the last word did not show within " + deadline + " ms: " +
               m.changes + " text changes seen, " + m.lastLen + " characters shown"));
           }
           setTimeout(check, 50);
         };
         check();
       });
       m.observer.disconnect();
       const sampled = window.__benchSampler.stop();
       const sent = (window.__benchPosts || []).filter((p) => p.path === "/chat/stream").pop();
       const frames = m.perFrame;
       return {
         fromSend: sent ? m.done - sent.t : null,
         fromFirst: m.done - m.first,
         changes: m.changes, frames: frames.length,
         perFrameMax: Math.max(0, ...frames),
         framesOver1: frames.filter((n) => n > 1).length,
         whole: m.whole, shownLength: m.shownLength,
         frameMax: sampled.frameMax, frameP95: sampled.frameP95, lagMax: sampled.lagMax,
       };`,
    ).catch((e) => {
      const wrote = served.end ? `the server had written all ${eventCount} events ${served.end - served.start} ms after it began`
        : served.start ? "the server was still writing" : "the server never began the answer";
      throw new Error(`${e.message}; ${wrote}`);
    });
    // The end of the answer: the last event, the answer stored and drawn as a stored message.
    await run("sampling the end", timeoutMs, `${samplerScript}`);
    server.release(hold);
    const end = await run(
      "the end of the answer",
      timeoutMs,
      `const [deadline] = args;
       const t0 = performance.now();
       while (document.querySelector("[aria-label='Stop generating']")) {
         if (performance.now() - t0 > deadline) throw new Error("the answer did not end within " + deadline + " ms");
         await new Promise((ok) => requestAnimationFrame(ok));
       }
       await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
       return window.__benchSampler.stop();`,
    );
    if (!r.whole) throw new Error(`the drawn answer is not whole (${r.shownLength} characters shown)`);
    await waitFor(
      () => storedMessages(sessionsDir, id).some((x) => x.role === "assistant" && x.content === expected),
      { timeout: timeoutMs, what: "the whole answer stored" },
    ).catch((e) => {
      const got = storedMessages(sessionsDir, id).filter((x) => x.role === "assistant");
      throw new Error(`${e.message}; stored assistant messages of ${got.map((x) => x.content.length).join(", ") || "no"} characters, expected ${expected.length}`);
    });
    await ctx.idle();
    gaps[which].p95.push(r.frameP95);
    gaps[which].max.push(r.frameMax);
    gaps[which].end.push(end.frameMax);
    if (which === "short") {
      rmSync(join(sessionsDir, `${id}.json`), { force: true });
      rmSync(join(sessionsDir, `${id}-pending.json`), { force: true });
      continue;
    }
    total.push(r.fromSend ?? r.fromFirst);
    perFrameMean.push(r.changes / Math.max(1, r.frames));
    perFrameMax.push(r.perFrameMax);
    gapMax.push(r.frameMax);
    detail = { ...r, serverMs: served.end - served.start };
    rmSync(join(sessionsDir, `${id}.json`), { force: true });
    rmSync(join(sessionsDir, `${id}-pending.json`), { force: true });
  }
  return {
    runs: rounds,
    "request sent to the last word drawn, ms": stats(total),
    "text changes per frame, mean": stats(perFrameMean, 2),
    "text changes per frame, max": stats(perFrameMax, 0),
    [`frame gap p95 while streaming beside ${messageCount} messages, ms`]: stats(gaps.long.p95),
    "the same beside 2 messages (baseline), ms": stats(gaps.short.p95),
    "ratio of the p95s, long / baseline (goal at most 1.2)": fixed(median(gaps.long.p95) / median(gaps.short.p95), 2),
    [`frame gap max beside ${messageCount} messages / beside 2, ms (goal under 100 each)`]:
      `${stats(gaps.long.max).median} / ${stats(gaps.short.max).median}`,
    "the same from the last word drawn until the answer is stored and drawn as such, ms":
      `${stats(gaps.long.end).median} / ${stats(gaps.short.end).median}`,
    "last run: text changes / frames / frames with more than one change / frame gap p95 ms / setTimeout(0) lag max ms":
      `${detail.changes} / ${detail.frames} / ${detail.framesOver1} / ${fixed(detail.frameP95)} / ${fixed(detail.lagMax)}`,
    "last run: server writing time, ms": detail.serverMs,
    "answer whole (drawn and stored)": true,
  };
}

// ---------------------------------------------------------------------------
// A large answer: drawn from one event, and paced as a server streams

// An answer of about `size` characters in the shapes replies take: headings,
// paragraphs, long lists, code blocks and quotes, ending with `marker`.
function largeAnswer(size, marker) {
  const sections = [];
  let length = 0;
  for (let n = 0; length < size; n++) {
    const items = Array.from({ length: 24 }, (_, i) => `${i + 1}. Step ${n}.${i}: open **part ${i}** and set \`level=${i}\` before the run.`);
    const code = Array.from({ length: 30 }, (_, i) => `  convert --in "batch-${n}/${i}.wav" --out "out/${n}-${i}.flac" --level ${i}`);
    const section =
      `## Section ${n}\n\n` +
      `The converter reads each file of batch ${n}, writes the result next to it and leaves the original ` +
      "untouched. Names keep their stem; only the extension changes, and files that fail are listed at the end.\n\n" +
      items.join("\n") + "\n\n" +
      "```sh\n" + code.join("\n") + "\n```\n\n" +
      `> Batch ${n} keeps its log in \`logs/${n}.txt\`; nothing is overwritten unless you ask for it with \`--force\`.\n\n`;
    sections.push(section);
    length += section.length;
  }
  return `${sections.join("").slice(0, size)}\n\n${marker}`;
}

async function largeAnswers(ctx, server) {
  const { run, sessionsDir } = ctx;
  const sizes = (process.env.BENCH_LARGE_KB ?? "20,80,320").split(",").map((k) => Number(k.trim()));
  // A server's pace: a piece of this many characters every `pacedEveryMs`.
  const pacedChars = 200;
  const pacedEveryMs = 10;
  const out = { runs: rounds };
  for (const paced of [false, true]) {
    const timesBySize = {};
    for (const kb of sizes) {
      const times = [];
      const frameMax = [];
      const frameP95 = [];
      let last = null;
      for (let round = 0; round < rounds; round++) {
        await ctx.freshPage();
        const id = sessionId();
        writeSession(sessionsDir, id, conversation(2, ""));
        const marker = `END-OF-ANSWER-${randomBytes(3).toString("hex")}`;
        const answer = largeAnswer(kb * 1000, marker);
        const steps = [{ write: event({ type: "start" }) }];
        if (paced) {
          for (let i = 0; i < answer.length; i += pacedChars) {
            steps.push({ write: event({ type: "text", data: answer.slice(i, i + pacedChars) }) }, { pause: pacedEveryMs });
          }
        } else {
          steps.push({ write: event({ type: "text", data: answer }) });
        }
        steps.push({ write: event({ type: "done" }) });
        server.script("/chat/stream", steps);
        const box = await ctx.openSession(id);
        await run("sampling the answer", timeoutMs, `${samplerScript}`);
        await ctx.say(box, `please write ${kb} kB`);
        const r = await run(
          `the ${kb} kB answer`,
          Math.max(timeoutMs, 600_000),
          `const [deadline, marker] = args;
           const t = document.querySelector(${JSON.stringify(transcript)});
           const t0 = performance.now();
           let drawnAt = null;
           // The last block of the last answer drawn holds the marker; looked for there only, so
           // that the look does not cost more as the answer grows.
           const drawn = () => {
             const rows = t.firstElementChild ? t.firstElementChild.children : [];
             for (let i = rows.length - 1; i >= 0; i--) {
               const body = rows[i].querySelector("[data-role=assistant] .markdown-body");
               if (body) return !!body.lastElementChild && body.lastElementChild.textContent.includes(marker);
             }
             return false;
           };
           // Blocks of the answer drawn by each frame, to see whether frames cost more as it grows.
           const body = () => {
             const rows = t.firstElementChild ? t.firstElementChild.children : [];
             for (let i = rows.length - 1; i >= 0; i--) {
               const b = rows[i].querySelector("[data-role=assistant] .markdown-body");
               if (b) return b;
             }
             return null;
           };
           const progress = [];
           // Drawn: the marker on screen; ended: the answer stored and drawn as such.
           for (;;) {
             if (drawnAt === null) progress.push([performance.now(), body()?.childElementCount ?? 0]);
             if (drawnAt === null && drawn()) drawnAt = performance.now();
             if (drawnAt !== null && !document.querySelector("[aria-label='Stop generating']")) break;
             if (performance.now() - t0 > deadline) {
               throw new Error("the answer did not end within " + deadline + " ms" + (drawnAt === null ? " (its end never drawn)" : ""));
             }
             await new Promise((ok) => requestAnimationFrame(ok));
           }
           await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
           const sampled = window.__benchSampler.stop();
           const sent = (window.__benchPosts || []).filter((p) => p.path === "/chat/stream").pop();
           // The mean frame in each quarter of the blocks drawn, from the first frame that drew any.
           const all = progress.at(-1)?.[1] ?? 0;
           const quarters = [[], [], [], []];
           for (let i = 1; i < progress.length; i++) {
             if (progress[i - 1][1] === 0) continue;
             quarters[Math.min(3, Math.floor((4 * progress[i - 1][1]) / Math.max(1, all)))].push(progress[i][0] - progress[i - 1][0]);
           }
           const mean = (v) => (v.length ? v.reduce((a, b) => a + b, 0) / v.length : 0);
           return { ms: drawnAt - (sent ? sent.t : t0), frameMax: sampled.frameMax, frameP95: sampled.frameP95,
             frames: sampled.frames, over50: sampled.framesOver50, quarters: quarters.map(mean) };`,
          marker,
        );
        await waitFor(
          () => storedMessages(sessionsDir, id).some((x) => x.role === "assistant" && x.content === answer),
          { timeout: timeoutMs, what: `the whole ${kb} kB answer stored` },
        );
        times.push(r.ms);
        frameMax.push(r.frameMax);
        frameP95.push(r.frameP95);
        last = r;
        rmSync(join(sessionsDir, `${id}.json`), { force: true });
        rmSync(join(sessionsDir, `${id}-pending.json`), { force: true });
      }
      timesBySize[kb] = median(times);
      const how = paced ? `paced (${pacedChars} characters every ${pacedEveryMs} ms)` : "in one event";
      out[`${kb} kB ${how}: request sent to the end drawn, ms`] = stats(times);
      out[`${kb} kB ${how}: longest frame, ms (goal under 100)`] = stats(frameMax);
      out[`${kb} kB ${how}: frame p95, ms / last run: frames, frames over 50 ms`] =
        `${stats(frameP95).median} / ${last.frames}, ${last.over50}`;
      out[`${kb} kB ${how}, last run: mean frame in each quarter of the answer, ms (goal: the last no longer than the first)`] =
        last.quarters.map((q) => fixed(q, 1)).join(" / ");
    }
    if (sizes.length > 1) {
      const [small, large] = [sizes[0], sizes.at(-1)];
      const how = paced ? "paced" : "one event";
      out[`${how}: time ratio ${large} kB / ${small} kB (size ratio ${fixed(large / small, 0)}; goal no more than that)`] =
        fixed(timesBySize[large] / timesBySize[small], 2);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// A tool printing a lot: the page while it runs

async function bigToolOutput(ctx, server) {
  const { run, sessionsDir, project } = ctx;
  const bytes = toolMiB * 1024 * 1024;
  const command = `head -c ${bytes} /dev/zero | tr '\\0' 'a' | fold -w 100`;
  const total = [];
  const gapMax = [];
  const gapP95 = [];
  const lagMax = [];
  const lagP95 = [];
  let detail = null;
  for (let round = 0; round < toolRounds; round++) {
    await ctx.freshPage();
    const id = sessionId();
    writeSession(sessionsDir, id, []);
    const toolUseId = `big-${round}`;
    server.script("/chat/stream", [
      { write: event({ type: "text", data: "I will print the file." }) },
      { write: event({ type: "pendingState", state: { kind: "approval", toolUseId } }) },
      { write: event({ type: "pendingApproval", toolUseId, name: "cli_exec", input: { command, cwd: project } }) },
    ]);
    const hold = newHold("result-seen");
    server.script("/chat/approve-tool", [
      { hold },
      { write: event({ type: "text", data: `Printed ${toolMiB} MiB.` }) },
      { write: event({ type: "done" }) },
    ]);
    const box = await ctx.openSession(id);
    await ctx.say(box, `print ${toolMiB} MiB`);
    await waitFor(
      () => ctx.ask(`return Array.from(document.querySelectorAll("button")).some((b) => b.textContent.trim() === "Approve" && !b.disabled)`),
      { timeout: timeoutMs, what: "the Approve button" },
    );
    const before = ctx.posts("/chat/approve-tool").length;
    const clicked = await run(
      "approving",
      timeoutMs,
      `${samplerScript}
       // The live card of the run: first and last frame it was seen.
       s.onFrame = (now) => {
         if (document.querySelector("[data-tool-name=cli_exec] .animate-spin")) {
           if (s.marks.liveFrom === undefined) s.marks.liveFrom = now - s.start;
           s.marks.liveTo = now - s.start;
         }
       };
       // The output events as they reach the page.
       const out = { events: 0, chars: 0, first: null, last: null };
       s.marks.output = out;
       s.unlisten = await window.__CORVANE__.listen("tool:cli-output", ({ payload }) => {
         const now = performance.now() - s.start;
         out.events += 1;
         out.chars += typeof payload?.chunk === "string" ? payload.chunk.length : 0;
         if (out.first === null) out.first = now;
         out.last = now;
       });
       // When the tool's result reaches the page, and when the page is free
       // again after reading it (where the handler lets itself be wrapped).
       try {
         const h = window.webkit.messageHandlers.corvane;
         if (!h.__benchWrapped) {
           const original = h.postMessage;
           h.postMessage = function (message) {
             const answer = original.call(this, message);
             if (typeof message === "string" && message.length < 65536 && message.includes('"chat_tool_execute"')) {
               answer.then((text) => {
                 const b = window.__benchSampler;
                 if (!b) return;
                 b.marks.resultAt = performance.now() - b.start;
                 b.marks.resultChars = typeof text === "string" ? text.length : 0;
                 setTimeout(() => (b.marks.resultReadAt = performance.now() - b.start), 0);
               }, () => {});
             }
             return answer;
           };
           h.__benchWrapped = true;
         }
       } catch {
         // Not wrapped: the marks stay empty.
       }
       const button = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Approve");
       button.click();
       return { at: Date.now() };`,
    );
    await waitFor(() => ctx.posts("/chat/approve-tool").length > before, {
      timeout: toolTimeoutMs,
      what: `the tool result posted to /chat/approve-tool (${toolMiB} MiB printed)`,
    });
    const postedAt = Date.now();
    const request = ctx.posts("/chat/approve-tool").at(-1);
    const sampled = await run(
      "reading the samples",
      timeoutMs,
      `window.__benchSampler.unlisten?.();
       const s = window.__benchSampler.stop();
       const sent = (window.__benchPosts || []).filter((p) => p.path === "/chat/approve-tool").pop();
       return { ...s, fetchAt: sent ? sent.t - window.__benchSampler.start : null };`,
    );
    const result = request.body?.toolResult;
    const resultLength = typeof result === "string" ? result.length : 0;
    const exitOk = typeof result === "string" && /^\{"exit_code":0\b/.test(result);
    // The request log would keep the whole result alive.
    request.body = { toolUseId: request.body?.toolUseId, toolResultLength: resultLength };
    server.release(hold);
    if (!exitOk) throw new Error(`the posted tool result does not report exit code 0: ${String(result).slice(0, 200)}`);
    if (resultLength < bytes) throw new Error(`the posted tool result holds ${resultLength} characters, fewer than the ${bytes} printed`);
    await waitFor(
      async () =>
        ((await ctx.ask(`const e = document.querySelector(${JSON.stringify(transcript)}); return e ? e.textContent.slice(-200) : ""`)) ?? "").includes(`Printed ${toolMiB} MiB.`),
      { timeout: timeoutMs, what: "the reply after the tool result" },
    );
    await ctx.idle();
    total.push(postedAt - clicked.at);
    gapMax.push(sampled.frameMax);
    gapP95.push(sampled.frameP95);
    lagMax.push(sampled.lagMax);
    lagP95.push(sampled.lagP95);
    detail = { ...sampled, resultLength };
    rmSync(join(sessionsDir, `${id}.json`), { force: true });
    rmSync(join(sessionsDir, `${id}-pending.json`), { force: true });
  }
  const mark = (x) => (x === undefined || x === null ? "-" : fixed(x, 0));
  return {
    runs: toolRounds,
    "Approve clicked to the result posted, ms": stats(total),
    "frame gap max, ms": stats(gapMax),
    "frame gap p95, ms": stats(gapP95),
    "setTimeout(0) lag max, ms": stats(lagMax),
    "setTimeout(0) lag p95, ms": stats(lagP95),
    "last run: frames / frames over 50 ms / over 200 ms / median frame gap ms":
      `${detail.frames} / ${detail.framesOver50} / ${detail.framesOver200} / ${fixed(detail.frameP50)}`,
    "last run: live card shown from / to / result fetch started, ms after the click":
      `${mark(detail.marks.liveFrom)} / ${mark(detail.marks.liveTo)} / ${mark(detail.fetchAt)}`,
    "last run: output events in the page / their MiB / first / last, ms after the click":
      `${detail.marks.output.events} / ${fixed(detail.marks.output.chars / 1048576)} / ` +
      `${mark(detail.marks.output.first)} / ${mark(detail.marks.output.last)}`,
    "last run: result reached the page / read, ms after the click":
      `${mark(detail.marks.resultAt)} / ${mark(detail.marks.resultReadAt)}`,
    "last run: longest frame gap ended, ms after the click": mark(detail.worst.endedAt),
    "posted result, characters": detail.resultLength,
  };
}

// ---------------------------------------------------------------------------
// Stored tool logs

// A fresh page on a new session that holds one stored tool log with `result`.
async function openStoredLog(ctx, result) {
  await ctx.freshPage();
  const id = sessionId();
  writeSession(ctx.sessionsDir, id, [
    { type: "message", role: "user", content: "build it" },
    { type: "toolLog", tool_use_id: "log1", name: "cli_exec", command: "make", result, created_at: new Date().toISOString() },
  ]);
  await ctx.openSession(id);
}

// Page script: its helpers, and a wait for the tool card (against \`deadline\`).
const toolCardScript = `
  const nextFrame = () => new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
  const find = (text) => Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === text);
  const card = () => document.querySelector("[data-tool-name=cli_exec]");
  const box = () => card().querySelector("[data-testid=output-lines]");
  const t = performance.now();
  while (!document.querySelector("[data-tool-name=cli_exec] button")) {
    if (performance.now() - t > deadline) throw new Error("no tool card");
    await nextFrame();
  }`;

// Page script: the frames sampled from now on only.
const sampleFromNow = `
  await nextFrame(); await nextFrame();
  const sampler = window.__benchSampler;
  sampler.frames.length = 0;
  sampler.worst = { gap: 0, endedAt: 0 };`;

// Page script: scrolls the output to its end and waits until \`end\` is drawn there.
const scrollToEndScript = (what) => `
  box().scrollTop = box().scrollHeight;
  const t1 = performance.now();
  while (!box().textContent.includes(end)) {
    if (performance.now() - t1 > deadline) throw new Error(${JSON.stringify(what)});
    await nextFrame();
  }
  await nextFrame(); await nextFrame();`;

// ---------------------------------------------------------------------------
// "Show all output" of a long stored tool log

async function showAllOutput(ctx) {
  const { run } = ctx;
  // The big log and, interleaved with it, a log of 20 lines as the baseline.
  const logOf = (bytes) => {
    const lines = [];
    for (let size = 0, i = 0; size < bytes; i++) {
      const line = `[${String(i).padStart(7, "0")}] compiled module ${i % 97} of the batch, ${i * 7} bytes written`;
      lines.push(line);
      size += line.length + 1;
    }
    return { lines, result: JSON.stringify({ exit_code: 0, stdout: lines.join("\n") }) };
  };
  const logs = { base: logOf(20 * 80), big: logOf(logMiB * 1048576) };
  const click = { base: [], big: [] };
  const gapMax = { base: [], big: [] };
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    for (const which of ["base", "big"]) {
      const { lines, result } = logs[which];
      await openStoredLog(ctx, result);
      const r = await run(
        "showing all output",
        timeoutMs,
        `${samplerScript}
         const [deadline, end] = args;
         ${toolCardScript}
         document.querySelector("[data-tool-name=cli_exec] button").click();
         while (!find("Show all output")) {
           if (performance.now() - t > deadline) throw new Error("the card did not offer all output");
           await nextFrame();
         }
         ${sampleFromNow}
         const t0 = performance.now();
         find("Show all output").click();
         while (!(find("Show recent lines only") && box() && box().textContent.includes("[0000000]"))) {
           if (performance.now() - t0 > deadline) throw new Error("all output was not drawn within " + deadline + " ms");
           await nextFrame();
         }
         const shown = performance.now() - t0;
         // The end of the log can be scrolled to.
         ${scrollToEndScript("the last line was not drawn after scrolling to the end")}
         const sampled = sampler.stop();
         return { shown, frameMax: sampled.frameMax };`,
        lines.at(-1),
      );
      if (round < 0) continue;
      click[which].push(r.shown);
      gapMax[which].push(r.frameMax);
    }
  }
  const ratio = (xs, ys) => fixed(median(xs) / median(ys), 2);
  return {
    runs: rounds,
    [`log of ${logMiB} MiB, ${logs.big.lines.length} lines: click to all lines drawn, ms`]: stats(click.big),
    "the same for a log of 20 lines (baseline), ms": stats(click.base),
    "longest frame gap from the click to the end of the log drawn, ms (goal under 100)": stats(gapMax.big),
    "the same for the baseline, ms": stats(gapMax.base),
    "ratios big / baseline: click to drawn, longest frame gap": `${ratio(click.big, click.base)}, ${ratio(gapMax.big, gapMax.base)}`,
  };
}

// ---------------------------------------------------------------------------
// Opening the card of a tool log whose lines are very long

// Each kind of log is written as a stored tool log, its card opened and, when the card offers
// it, "Show all output" clicked; timed are the clicks until the output is drawn, and the
// longest frame gap from the first click until then. The baseline is a log of one short line.
async function longLines(ctx) {
  const { run } = ctx;
  const tail = (i) => `[end of line ${i}]`;
  const logOf = (lineCount, lineChars) => {
    const lines = Array.from({ length: lineCount }, (_, i) => "x".repeat(Math.max(0, lineChars - tail(i).length)) + tail(i));
    return { lines, result: JSON.stringify({ exit_code: 0, stdout: lines.join("\n") }) };
  };
  const kinds = {
    base: logOf(1, 80),
    oneLine: logOf(1, logMiB * 1048576),
    wideLines: logOf(150, 27_000),
  };
  const shown = Object.fromEntries(Object.keys(kinds).map((k) => [k, []]));
  const gapMax = Object.fromEntries(Object.keys(kinds).map((k) => [k, []]));
  for (let round = quick ? 0 : -1; round < rounds; round++) {
    for (const [which, { result, lines }] of Object.entries(kinds)) {
      await openStoredLog(ctx, result);
      const r = await run(
        `opening a log of long lines (${which})`,
        timeoutMs,
        `${samplerScript}
         const [deadline, end] = args;
         ${toolCardScript}
         ${sampleFromNow}
         const t0 = performance.now();
         document.querySelector("[data-tool-name=cli_exec] button").click();
         while (!box()) {
           if (performance.now() - t0 > deadline) throw new Error("the output was not drawn within " + deadline + " ms");
           await nextFrame();
         }
         const all = !!find("Show all output");
         if (all) find("Show all output").click();
         // The start of the log is drawn, and its end once scrolled to.
         while (!(box() && box().textContent.length > 0 && (!all || find("Show recent lines only")))) {
           if (performance.now() - t0 > deadline) throw new Error("all output was not drawn within " + deadline + " ms");
           await nextFrame();
         }
         const drawn = performance.now() - t0;
         ${scrollToEndScript("the end of the log was not drawn after scrolling to it")}
         const chars = box().textContent.length;
         const sampled = sampler.stop();
         return { drawn, frameMax: sampled.frameMax, chars };`,
        tail(lines.length - 1),
      );
      if (r.chars > 200_000) throw new Error(`${which}: ${r.chars} characters drawn at once`);
      if (round < 0) continue;
      shown[which].push(r.drawn);
      gapMax[which].push(r.frameMax);
    }
  }
  return {
    runs: rounds,
    [`one line of ${logMiB} MiB: card opened to output drawn, ms`]: stats(shown.oneLine),
    [`one line of ${logMiB} MiB: longest frame gap until its end is drawn, ms (goal under 200)`]: stats(gapMax.oneLine),
    "150 lines of 27 kB, all output shown: opened to drawn, ms": stats(shown.wideLines),
    "150 lines of 27 kB: longest frame gap until the end is drawn, ms (goal under 200)": stats(gapMax.wideLines),
    "one line of 80 characters (baseline): opened to drawn, ms": stats(shown.base),
    "one line of 80 characters: longest frame gap, ms": stats(gapMax.base),
    "ratios of the longest frame gap, one long line / baseline, wide lines / baseline": `${fixed(
      median(gapMax.oneLine) / median(gapMax.base),
      2,
    )}, ${fixed(median(gapMax.wideLines) / median(gapMax.base), 2)}`,
  };
}

// ---------------------------------------------------------------------------
// The first large output after the program starts

// In a freshly started program, a command printing one line of BENCH_LOG_MB MB (and, in another
// program, 150 lines of 27 kB) is approved twice in a row: the first large output after the start
// against a later one of the same size. Sampled are the frame gaps and the setTimeout(0) lag from
// the click on Approve until the reply after the result is drawn.
// Both ways a window draws: as the person's windows do (no accelerated compositing), and as a
// window driven through WebDriver does, which keeps compositing so that a screenshot of an
// unchanged page returns. Under a software GL renderer the compositor compiles its shaders the
// first time the running card and the output box are drawn: a first-time cost of driven windows.
const drawingModes = {
  "drawn as the person's windows are": { WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
  "drawn as a driven window is (composited)": {},
};

async function firstOutput(_ctx, server) {
  const out = {};
  for (const [mode, env] of Object.entries(drawingModes)) {
    for (const [key, value] of Object.entries(await firstOutputIn(server, env))) out[`${mode}: ${key}`] = value;
  }
  return out;
}

async function firstOutputIn(server, env) {
  const shapes = {
    "one line": `python3 -c "import sys; sys.stdout.write('z' * ${logMiB * 1_000_000} + chr(10))"`,
    "150 lines": `python3 -c "import sys; sys.stdout.write(('y' * 27000 + chr(10)) * 150)"`,
  };
  const perShape = () => Object.fromEntries(Object.keys(shapes).map((k) => [k, { first: [], later: [] }]));
  const gaps = perShape();
  // The page's own work: the longest wait of a setTimeout(0) over the same time.
  const lags = perShape();
  const last = {};
  let current = null;
  const approveOnce = async (shape, command, which) => {
    const id = sessionId();
    writeSession(current.sessionsDir, id, []);
    const toolUseId = `first-${which}-${randomBytes(3).toString("hex")}`;
    const reply = `Printed ${shape}, ${which}.`;
    server.script("/chat/stream", [
      { write: event({ type: "pendingState", state: { kind: "approval", toolUseId } }) },
      { write: event({ type: "pendingApproval", toolUseId, name: "cli_exec", input: { command, cwd: current.project } }) },
    ]);
    server.script("/chat/approve-tool", [{ write: event({ type: "text", data: reply }) }, { write: event({ type: "done" }) }]);
    const box = await current.openSession(id);
    await current.say(box, "print a lot");
    await waitFor(
      () => current.ask(`return Array.from(document.querySelectorAll("button")).some((b) => b.textContent.trim() === "Approve" && !b.disabled)`),
      { timeout: timeoutMs, what: "the Approve button" },
    );
    const r = await current.run(
      `approving the ${which} output (${shape})`,
      toolTimeoutMs,
      `${samplerScript}
       const [deadline, reply] = args;
       await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
       s.frames.length = 0;
       s.lags.length = 0;
       s.worst = { gap: 0, endedAt: 0 };
       const t0 = performance.now();
       Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Approve").click();
       const t = document.querySelector(${JSON.stringify(transcript)});
       while (!t.textContent.includes(reply)) {
         if (performance.now() - t0 > deadline) throw new Error("no reply within " + deadline + " ms");
         await new Promise((ok) => requestAnimationFrame(ok));
       }
       await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
       const sampled = s.stop();
       return { ms: performance.now() - t0, frameMax: sampled.frameMax, lagMax: sampled.lagMax,
         frames: sampled.frames, worstEnded: sampled.worst.endedAt - (t0 - s.start) };`,
      reply,
    );
    await current.idle();
    gaps[shape][which].push(r.frameMax);
    lags[shape][which].push(r.lagMax);
    if (which === "first") last[shape] = r;
  };
  try {
    for (let round = 0; round < toolRounds; round++) {
      for (const [shape, command] of Object.entries(shapes)) {
        // Each shape and round in a program of its own.
        current ??= await startCase(server, env);
        await approveOnce(shape, command, "first");
        await approveOnce(shape, command, "later");
        await current.app.stop();
        current = null;
      }
    }
  } finally {
    if (current) await current.app.stop();
  }
  const out = { runs: toolRounds };
  for (const shape of Object.keys(shapes)) {
    out[`${shape}: longest frame gap, first large output after the start, ms (goal under 200)`] = stats(gaps[shape].first);
    out[`${shape}: the same for the output after it, ms`] = stats(gaps[shape].later);
    out[`${shape}: longest setTimeout(0) lag, first output / the output after it, ms (medians)`] =
      `${stats(lags[shape].first).median} / ${stats(lags[shape].later).median}`;
    out[`${shape}, last first output: click to reply drawn ms / frames / longest gap ended, ms after the click`] =
      `${fixed(last[shape].ms, 0)} / ${last[shape].frames} / ${fixed(last[shape].worstEnded, 0)}`;
  }
  return out;
}

// The run

const all = [
  ["open", `long session, ${messageCount} messages`, longSession],
  ["stream", `streamed answer, ${eventCount} text events in writes of ${chunkEvents}`, streamedAnswer],
  ["large", "large answers in one event and paced as a server streams", largeAnswers],
  ["showall", `"Show all output" of a ${logMiB} MiB tool log`, showAllOutput],
  ["longlines", `opening tool logs of very long lines`, longLines],
  ["tool", `tool printing ${toolMiB} MiB (cli_exec after Approve)`, bigToolOutput],
  ["firstoutput", `the first large output after the start (${logMiB} MB)`, firstOutput],
];
const server = await startChatServer();
const report = {};
try {
  for (const [key, title, measure] of all) {
    if (!cases.has(key)) continue;
    let ctx;
    try {
      ctx = await startCase(server);
      report[title] = await measure(ctx, server);
    } catch (e) {
      report[title] = { error: e.message };
      console.error(`chat bench: ${title} failed: ${e.message}`);
      process.exitCode = 1;
    } finally {
      server.clear();
      // Answers a failed case left waiting end now.
      for (const name of holds.splice(0)) server.release(name);
      if (ctx) await ctx.app.stop();
    }
  }
  console.log(JSON.stringify({ [`chat (${quick ? "quick" : "full"})`]: report }, null, 2));
} finally {
  await server.close();
}
