// The Files screen's previews, viewers and editors in the real program: text, markdown with
// its preview, code, an image, audio and video, a PDF drawn page by page, and the files whose
// text is never loaded or saved (not UTF-8, too large), a save through a symbolic link, and a
// file the user may not write.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, chmodSync, existsSync, lstatSync, readFileSync, readlinkSync, symlinkSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { By, Key } from "selenium-webdriver";
import { click, clickWhenReady, newHome, screenshot, startApp, waitFor, wavBytes } from "./harness.mjs";

let app;
let d;
let home;
const project = () => join(home, "project");
const file = (name) => join(project(), name);

// A small RGB PNG of one colour.
function pngBytes(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A valid PDF with `count` pages, each saying its number.
function pdfBytes(count) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", null, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const kids = [];
  for (let n = 1; n <= count; n++) {
    const content = `BT /F1 36 Tf 40 300 Td (Page ${n}) Tj ET`;
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    const contentId = objects.length;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentId} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${count} >>`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

before(async () => {
  home = newHome();
  writeFileSync(file("notes.md"), "# Notes\n\n<b>raw html</b> stays text.\n");
  writeFileSync(file("other.txt"), "another file\n");
  writeFileSync(file("code.ts"), "const answer: number = 42;\nexport function f() {\n  return answer;\n}\n");
  writeFileSync(file("pixel.png"), pngBytes(40, 20, [200, 30, 30]));
  writeFileSync(file("tone.wav"), wavBytes(1));
  writeFileSync(file("clip.mp4"), Buffer.alloc(64));
  writeFileSync(file("doc.pdf"), pdfBytes(30));
  writeFileSync(file("latin.txt"), Buffer.from("caf\xe9 cr\xe8me\n", "latin1"));
  writeFileSync(file("utf16.txt"), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("h\u00e9llo\n", "utf16le")]));
  writeFileSync(file("huge.txt"), Buffer.alloc(30 * 1024 * 1024, 0x61));
  writeFileSync(file("target.txt"), "through the link\n");
  symlinkSync("target.txt", file("link.txt"));
  symlinkSync("nowhere.txt", file("dangling.txt"));
  writeFileSync(file("broken.png"), Buffer.concat([pngBytes(4, 4, [0, 0, 0]).subarray(0, 40), Buffer.alloc(64, 7)]));
  writeFileSync(file("locked.txt"), "locked text\n");
  // No write bit stops the superuser (as which the tests may run); the immutable flag does.
  if (spawnSync("chattr", ["+i", file("locked.txt")]).status !== 0) chmodSync(file("locked.txt"), 0o444);
  app = await startApp({ home });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), {
    what: "the page",
  });
  await d.executeScript(`location.hash = "#/file-mode"`);
  appendFileSync(join(home, "dialogs", "answers.jsonl"), `${JSON.stringify(project() + "/")}\n`);
  await clickWhenReady(d, By.xpath("//button[normalize-space()='Select Folder']"), "Select Folder");
  await row(file("notes.md"));
});
after(async () => {
  if (app) await app.stop();
  spawnSync("chattr", ["-i", file("locked.txt")]);
});

const rowCss = (path) => `[data-testid=file-tree-row][data-path=${JSON.stringify(path)}]`;
const row = (path) => waitFor(() => d.findElement(By.css(rowCss(path))), { what: `the row of ${path}` });
const clickRow = (path) => clickWhenReady(d, By.css(rowCss(path)), `the row of ${path}`);
const button = (text) =>
  waitFor(() => d.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`)), { what: text });
const text = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null`);
const exists = (css) => d.executeScript(`return !!document.querySelector(${JSON.stringify(css)})`);
const status = () => text("[data-testid=files-status]");
const dialogRequests = () => {
  const log = join(home, "dialogs", "requests.jsonl");
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
};
const pressSave = () => d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();

// The name band: clicks on a player or a PDF inside the card stay there.
async function openDialog() {
  const name = "[data-testid=preview-card] [data-testid=preview-card-name]";
  await clickWhenReady(d, By.css(name), "the preview card");
  await waitFor(() => exists("[data-testid=file-editor-dialog]"), { what: "the editor dialog" });
}
async function closeDialog() {
  await clickWhenReady(d, By.css("[data-testid=file-editor-dialog] button[title=Close]"), "Close");
  await waitFor(async () => !(await exists("[data-testid=file-editor-dialog]")), { what: "the dialog closed" });
}
async function select(name) {
  await clickRow(file(name));
  await waitFor(async () => (await text("[data-testid=preview-card]"))?.includes(name), { what: `the card of ${name}` });
}

test("a markdown file: preview, split view with raw HTML as text, save, edits kept, the discard question", async () => {
  await select("notes.md");
  await waitFor(async () => (await text("[data-testid=text-preview]"))?.startsWith("# Notes"), { what: "the text preview" });
  assert.equal(await text("[data-testid=preview-size]"), "37 Bytes");
  await screenshot(d, "viewers-preview-markdown");
  await clickWhenReady(d, By.css("button[title='File information']"), "File information");
  await waitFor(async () => (await text("[data-testid=file-information] [data-row=Lines]")) === "Lines4", {
    what: "the file details",
  });
  assert.equal(await text("[data-testid=file-information] [data-row=Characters]"), "Characters37");
  await screenshot(d, "viewers-file-details");
  await d.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => !(await exists("[data-testid=file-information]")), { what: "the details closed" });

  await openDialog();
  await clickWhenReady(d, By.xpath("//*[@role='tab'][normalize-space()='Split']"), "Split");
  await waitFor(() => exists("[data-testid=markdown-preview]"), { what: "the split preview" });
  assert.equal(await text("[data-testid=markdown-preview] h1"), "Notes");
  assert.equal(await exists("[data-testid=markdown-preview] b"), false);
  assert.match(await text("[data-testid=markdown-preview]"), /<b>raw html<\/b> stays text\./);

  const editor = await d.findElement(By.css("[data-testid=markdown-editor]"));
  await click(editor);
  await editor.sendKeys(Key.END, "More words.");
  await button("Save");
  await screenshot(d, "viewers-markdown-split");
  await pressSave();
  await waitFor(async () => (await status()) === "Saved successfully", { what: "the saved status" });
  assert.equal(readFileSync(file("notes.md"), "utf8"), "# Notes\n\n<b>raw html</b> stays text.\nMore words.");
  assert.equal(await exists("[data-testid=file-editor-dialog] button[title=Close] ~ button"), false);

  await editor.sendKeys(" Unsaved.");
  await closeDialog();
  await openDialog();
  assert.match(await d.findElement(By.css("[data-testid=markdown-editor]")).getAttribute("value"), /More words\. Unsaved\.$/);
  await closeDialog();

  appendFileSync(join(home, "dialogs", "answers.jsonl"), "false\n");
  await clickRow(file("other.txt"));
  await waitFor(() => dialogRequests().some((r) => r.args?.message === "You have unsaved changes. Do you want to discard them?"), {
    what: "the discard question",
  });
  assert.match(await text("[data-testid=preview-card]"), /notes\.md/);
});

test("a TypeScript file is highlighted and an image zooms with the buttons", async () => {
  appendFileSync(join(home, "dialogs", "answers.jsonl"), "true\n");
  await select("code.ts");
  await openDialog();
  await waitFor(() => exists("[data-testid=code-editor] .hljs-keyword"), { what: "highlighted keywords" });
  assert.equal(await text("[data-testid=code-editor] .hljs-keyword"), "const");
  await screenshot(d, "viewers-code");
  await closeDialog();

  await select("pixel.png");
  await openDialog();
  const label = () => text("[data-testid=image-zoom-label]");
  await waitFor(async () => (await label()) === "100% · Ctrl or ⌘ + scroll to zoom", { what: "the loaded image" });
  for (let i = 0; i < 3; i++) await clickWhenReady(d, By.css("button[aria-label='Zoom in']"), "Zoom in");
  await waitFor(async () => (await label())?.startsWith("173%"), { what: "three steps in" });
  const width = await d.executeScript("return document.querySelector('[data-testid=image-viewer] img').style.width");
  assert.equal(width, "69px");
  await screenshot(d, "viewers-image");
  await closeDialog();
});

test("audio reaches its metadata, video gets a source, a PDF draws only the pages near the view", async () => {
  await select("tone.wav");
  await openDialog();
  await waitFor(
    () => d.executeScript("const a = document.querySelector('[data-testid=audio-viewer]'); return a && a.readyState >= 1 && a.duration > 0.9"),
    { what: "the audio's metadata" },
  );
  await screenshot(d, "viewers-audio");
  await closeDialog();

  await select("clip.mp4");
  await openDialog();
  const source = await d.executeScript("const s = document.querySelector('[data-testid=video-viewer] source'); return [s.src, s.type]");
  assert.match(source[0], /clip\.mp4$/);
  assert.equal(source[1], "video/mp4");
  await closeDialog();

  await select("doc.pdf");
  await openDialog();
  const viewer = "[data-testid=file-editor-dialog] [data-testid=pdf-viewer]";
  await waitFor(() => d.executeScript(`return document.querySelector("${viewer}")?.dataset.pages === "30"`), { what: "the PDF" });
  const drawn = () =>
    d.executeScript(`return [...document.querySelectorAll("${viewer} [data-drawn=true]")].map((p) => Number(p.dataset.page))`);
  await waitFor(async () => (await drawn()).includes(1), { what: "the first page drawn" });
  await new Promise((r) => setTimeout(r, 500));
  const first = await drawn();
  assert.ok(first.length < 10, `pages drawn at first: ${first}`);
  const canvas = await d.executeScript(
    `const c = document.querySelector("${viewer} [data-page='1'] canvas"); return [c.width, parseFloat(c.style.width), devicePixelRatio]`,
  );
  assert.equal(canvas[0], Math.floor(canvas[1] * canvas[2]));
  await screenshot(d, "viewers-pdf");
  await d.executeScript(`const v = document.querySelector("${viewer}"); v.scrollTop = v.scrollHeight;`);
  await waitFor(async () => (await drawn()).includes(30), { what: "the last page drawn after scrolling" });
  await closeDialog();
});

test("a UTF-16 file is refused for its encoding and cannot be saved", async () => {
  const before = readFileSync(file("utf16.txt"));
  await select("utf16.txt");
  await openDialog();
  await waitFor(
    async () =>
      (await text("[data-testid=viewer-message]")) ===
      "This file's text encoding (UTF-16) is not supported: only UTF-8 text can be opened here.",
    { what: "the encoding named" },
  );
  await screenshot(d, "viewers-utf16");
  await pressSave();
  assert.equal(await exists("[data-testid=file-editor-dialog] textarea"), false);
  await closeDialog();
  assert.deepEqual(readFileSync(file("utf16.txt")), before);
});

test("a Latin-1 file and a 30 MB file are refused and cannot be saved", async () => {
  const before = readFileSync(file("latin.txt"));
  await select("latin.txt");
  // The preview card opens on the reason, as a grid card does.
  await openDialog();
  await waitFor(async () => (await text("[data-testid=viewer-message]")) === "This file type cannot be viewed here.", {
    what: "the preview card's message",
  });
  await closeDialog();
  await d.actions().keyDown(Key.CONTROL).click(await row(file("other.txt"))).keyUp(Key.CONTROL).perform();
  const card = await waitFor(() => d.findElement(By.css(`[data-testid=file-grid-card][data-path=${JSON.stringify(file("latin.txt"))}]`)), {
    what: "the grid card",
  });
  assert.equal(await text("[data-testid=selection-grid-header]"), "2 files selected");
  await screenshot(d, "viewers-grid");
  await clickWhenReady(d, () => card, "the grid card");
  await waitFor(async () => (await text("[data-testid=viewer-message]")) === "This file type cannot be viewed here.", {
    what: "the message",
  });
  await screenshot(d, "viewers-latin1");
  await pressSave();
  assert.equal(await exists("[data-testid=file-editor-dialog] textarea"), false);
  await closeDialog();
  assert.deepEqual(readFileSync(file("latin.txt")), before);

  await select("huge.txt");
  await waitFor(async () => (await text("[data-testid=preview-card]"))?.includes("[File too large to preview]"), {
    what: "the too-large placeholder",
  });
  await screenshot(d, "viewers-too-large");
});

test("a file behind a symbolic link is saved through the link", async () => {
  await select("link.txt");
  await openDialog();
  const editor = await waitFor(() => d.findElement(By.css("[data-testid=plain-text-editor]")), { what: "the editor" });
  await editor.sendKeys(Key.END, "and saved");
  await pressSave();
  await waitFor(async () => (await status()) === "Saved successfully", { what: "the saved status" });
  assert.equal(lstatSync(file("link.txt")).isSymbolicLink(), true);
  assert.equal(readlinkSync(file("link.txt")), "target.txt");
  assert.equal(readFileSync(file("target.txt"), "utf8"), "through the link\nand saved");
  await closeDialog();
});

test("a damaged image and a dangling link say why they cannot be shown", async () => {
  await select("broken.png");
  await openDialog();
  await waitFor(async () => (await text("[data-testid=image-error]"))?.includes("damaged or its format is not supported"), {
    what: "the image's error",
  });
  assert.equal(await exists("[data-testid=image-zoom-label]"), false);
  await screenshot(d, "viewers-image-damaged");
  await closeDialog();

  await select("dangling.txt");
  await openDialog();
  await waitFor(async () => /^Failed to load file: .+/.test((await text("[data-testid=viewer-message]")) ?? ""), {
    what: "the link's failure and its cause",
  });
  await screenshot(d, "viewers-dangling-link");
  await closeDialog();
});

test("a file the user may not write shows read-only, and Ctrl+S there only says why", async () => {
  await select("locked.txt");
  await openDialog();
  await waitFor(() => exists("[data-testid=read-only-badge]"), { what: "the read-only mark" });
  const editor = await waitFor(() => d.findElement(By.css("[data-testid=plain-text-editor]")), { what: "the editor" });
  assert.equal(await editor.getAttribute("readonly"), "true");
  await editor.sendKeys(Key.END, "typed");
  assert.equal(await editor.getAttribute("value"), "locked text\n");
  await pressSave();
  await waitFor(
    async () => (await status()) === "This file is read-only: you do not have permission to change it.",
    { what: "the read-only status" },
  );
  await screenshot(d, "viewers-read-only");
  assert.equal(readFileSync(file("locked.txt"), "utf8"), "locked text\n");
  await closeDialog();
});
