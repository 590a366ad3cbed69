// A long answer as the reader sees it while it arrives: the row that says the
// assistant is writing stays below the text, and a reader who scrolls up with
// the wheel stays where they went until they scroll back down to the end. A
// long stored session opens at its end.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { screenshot, waitFor } from "./harness.mjs";
import { useChatPage } from "./chat-page.mjs";
import { event } from "./fakes/chat-server.mjs";

const ctx = useChatPage();
const d = () => ctx.page.d;
const transcript = "[data-testid=chat-transcript]";

// An answer of about `size` characters of headings, paragraphs, lists and code, ending with `last`.
function answer(size, last) {
  let text = "";
  for (let n = 0; text.length < size; n++) {
    const items = Array.from({ length: 12 }, (_, i) => `${i + 1}. Step ${n}.${i}: set \`level=${i}\` first.`).join("\n");
    const code = Array.from({ length: 12 }, (_, i) => `convert --in in/${n}-${i}.wav --out out/${n}-${i}.flac`).join("\n");
    text += `## Part ${n}\n\nThe converter reads batch ${n} and leaves the original untouched.\n\n${items}\n\n\`\`\`sh\n${code}\n\`\`\`\n\n`;
  }
  return `${text}${last}`;
}

// Pieces of `text` as a server streams them: `chars` characters every `everyMs`.
function paced(text, chars, everyMs) {
  const steps = [];
  for (let i = 0; i < text.length; i += chars) {
    steps.push({ write: event({ type: "text", data: text.slice(i, i + chars) }) }, { pause: everyMs });
  }
  return steps;
}

test("the status row stays below the answer in every frame while a large answer is drawn", async () => {
  const last = "The end of the large answer.";
  const cases = [
    { name: "in one event", steps: [{ write: event({ type: "text", data: answer(60_000, last) }) }] },
    { name: "paced", steps: paced(answer(20_000, last), 200, 10) },
  ];
  for (const { name, steps } of cases) {
    ctx.server.script("/chat/stream", [{ hold: `drawn-${name}` }, ...steps, { hold: `end-${name}` }, { write: event({ type: "done" }) }]);
    await ctx.page.newSession();
    await ctx.page.say(`write a large answer ${name}`);
    // Checked where a frame is laid out for painting: after the transcript has placed its rows.
    await d().executeScript(
      `const t = document.querySelector(${JSON.stringify(transcript)});
       const watch = { checks: 0, overlaps: [] };
       window.__statusWatch = watch;
       const check = () => {
         const status = [...t.querySelectorAll("div")].find((e) => e.firstElementChild?.textContent === "Writing…");
         const all = t.querySelectorAll("[data-role=assistant]");
         const message = all[all.length - 1];
         if (!status || !message) return;
         watch.checks += 1;
         const over = message.getBoundingClientRect().bottom - status.getBoundingClientRect().top;
         if (over > 1) watch.overlaps.push(Math.round(over));
       };
       new ResizeObserver(check).observe(t.firstElementChild);
       watch.observer = new MutationObserver(() => {
         const all = t.querySelectorAll("[data-role=assistant]");
         if (all.length && !all[all.length - 1].__watched) {
           all[all.length - 1].__watched = true;
           new ResizeObserver(check).observe(all[all.length - 1]);
         }
       });
       watch.observer.observe(t, { childList: true, subtree: true });`,
    );
    ctx.server.release(`drawn-${name}`);
    await waitFor(async () => (await ctx.page.transcript())?.includes(last), { timeout: 120_000, what: `the end of the answer ${name}` });
    // Followed to its end, with the status row below it.
    const atEnd = `const e = document.querySelector(${JSON.stringify(transcript)});
      return e.scrollHeight - e.scrollTop - e.clientHeight;`;
    await waitFor(async () => (await d().executeScript(atEnd)) <= 8, { what: `the view at the end (${name})` }).catch(async (e) => {
      throw new Error(`${e.message}: ${await d().executeScript(atEnd)} px from it`);
    });
    await screenshot(d(), `chat-large-answer-writing-${name.replace(/ /g, "-")}`);
    const watch = await d().executeScript("window.__statusWatch.observer.disconnect(); return window.__statusWatch;");
    ctx.server.release(`end-${name}`);
    await ctx.page.idle();
    assert.ok(watch.checks > 0, `the status row was seen beside the answer (${name})`);
    assert.deepEqual(watch.overlaps, [], `frames with the status row over the answer (${name}), by px`);
  }
});

test("a reader who scrolls up with the wheel during a long answer stays there until they scroll back down", async () => {
  const [last, final] = ["The last line while the reader is up.", "The last line after the reader came back."];
  ctx.server.script("/chat/stream", [
    ...paced(answer(12_000, ""), 40, 10),
    { hold: "reader-up" },
    ...paced(answer(12_000, `${last}\n\n`), 40, 10),
    { hold: "reader-down" },
    ...paced(answer(4_000, final), 40, 10),
    { write: event({ type: "done" }) },
  ]);
  await ctx.page.newSession();
  await ctx.page.say("write a long answer slowly");
  const scroller = await waitFor(() => d().findElement(By.css(transcript)), { what: "the transcript" });
  const place = () =>
    d().executeScript(
      "const e = arguments[0]; return { top: e.scrollTop, fromEnd: e.scrollHeight - e.scrollTop - e.clientHeight };",
      scroller,
    );
  // Where the view stands in each frame from now on.
  await d().executeScript(
    `const e = arguments[0];
     const seen = [];
     window.__readerPlaces = seen;
     const frame = () => {
       seen.push([Math.round(e.scrollTop), Math.round(e.scrollHeight - e.scrollTop - e.clientHeight)]);
       if (seen.length < 20000) requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);`,
    scroller,
  );
  await waitFor(async () => (await place()).top > 600, { timeout: 60_000, what: "an answer taller than the view" });

  // Wheel turns up, one at a time, while the text keeps coming.
  const wheel = (dy) => d().actions().scroll(0, 0, 0, dy, scroller).perform();
  for (let i = 0; i < 3; i++) {
    await wheel(-120);
    await d().executeAsyncScript("const done = arguments[0]; setTimeout(done, 300);");
  }
  const marked = await d().executeScript("return window.__readerPlaces.length");
  const up = await place();
  assert.ok(up.fromEnd > 100, `the wheel moved the view up (${JSON.stringify(up)})`);
  ctx.server.release("reader-up");
  await waitFor(async () => (await ctx.page.transcript())?.includes(last), { timeout: 60_000, what: "the rest of the answer" });
  await screenshot(d(), "chat-reader-scrolled-up");
  const after = await d().executeScript("return window.__readerPlaces.slice(arguments[0])", marked);
  assert.deepEqual(
    after.filter(([top]) => Math.abs(top - up.top) > 1),
    [],
    `the view stayed at ${up.top} while the answer grew`,
  );

  // Brought back to the end, the view follows again.
  await d().executeScript("arguments[0].scrollTop = arguments[0].scrollHeight", scroller);
  await waitFor(async () => (await place()).fromEnd <= 8, { what: "the view back at the end" });
  ctx.server.release("reader-down");
  await waitFor(async () => (await ctx.page.transcript())?.includes(final), { timeout: 60_000, what: "the end of the answer" });
  await waitFor(async () => (await place()).fromEnd <= 8, { what: "the view following the end" }).catch(async (e) => {
    throw new Error(`${e.message} ${JSON.stringify(await place())} ${JSON.stringify(await d().executeScript("return window.__readerPlaces.slice(-40)"))}`);
  });
  await ctx.page.idle();
});

test("a long stored session opens at its end, its last message in view", async () => {
  const id = `long-${Date.now()}`;
  const last = "The last answer of the long session.";
  const messages = Array.from({ length: 600 }, (_, i) =>
    i % 2 === 0
      ? { type: "message", role: "user", content: `Question ${i}: how are batch ${i}'s files converted?` }
      : { type: "message", role: "assistant", content: i === 599 ? last : answer(i % 10 === 1 ? 900 : 120, "") },
  );
  const now = new Date().toISOString();
  mkdirSync(ctx.page.sessionsDir(), { recursive: true });
  writeFileSync(join(ctx.page.sessionsDir(), `${id}.json`), JSON.stringify({ id, model: null, messages, createdAt: now, updatedAt: now }));
  await ctx.page.go(`#/session-mode/${id}`);
  const place = `const e = document.querySelector(${JSON.stringify(transcript)});
    const shown = e ? [...e.querySelectorAll("[data-role]")] : [];
    const end = shown.length ? shown[shown.length - 1] : null;
    return e && { fromEnd: e.scrollHeight - e.scrollTop - e.clientHeight, top: e.scrollTop,
      last: end ? end.textContent.includes(${JSON.stringify(last)}) : false,
      inView: end ? end.getBoundingClientRect().bottom <= e.getBoundingClientRect().bottom + 1 : false };`;
  await waitFor(
    async () => {
      const p = await d().executeScript(place);
      return p && p.last && p.inView && p.fromEnd <= 8;
    },
    { what: "the session's last message in view at its end" },
  ).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await d().executeScript(place))}`);
  });
  await screenshot(d(), "chat-long-session-opened");
});
