import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callService } from "@/platform/bridge";
import { FileModeStore, TEXT_LENGTH_LIMIT } from "../FileModeStore";
import { FileSelectionStore } from "../FileSelectionStore";
import {
  CANNOT_VIEW_MESSAGE,
  DISCARD_QUESTION,
  editorDialogView,
  loadSelectedText,
  mayLeaveFile,
  openEditorForSelection,
  openFileCard,
  READ_BYTE_LIMIT,
  READ_ONLY_MESSAGE,
  readEditorText,
  reloadSelectedText,
  saveFile,
  TextLoadState,
  TOO_LARGE_MESSAGE,
  unsupportedEncodingMessage,
  withLineBreaks,
  type EditingContext,
} from "./editing";
import type { OverwriteChoice } from "./overwritePrompt";
import { fakeDisk, fastAtob, flush, type FakeDisk } from "./fakeDisk";

vi.mock("@/platform/bridge", () => ({ callService: vi.fn(), invoke: vi.fn(), listen: vi.fn() }));

let disk: FakeDisk;
let ctx: EditingContext;
let overwriteAsked: string[];
let overwriteAnswer: OverwriteChoice;
let leaveAsked: [string, string][];
let leaveAnswer: boolean;

beforeEach(() => {
  disk = fakeDisk();
  vi.mocked(callService).mockImplementation(disk.callService as typeof callService);
  ctx = {
    store: new FileModeStore(),
    selection: new FileSelectionStore(),
    loads: new TextLoadState(),
    confirmDiscard: async () => (await disk.callService("dialog", "ask", { message: DISCARD_QUESTION })) as boolean,
    confirmOverwrite: async (path) => {
      overwriteAsked.push(path);
      return overwriteAnswer;
    },
    confirmLeaveProject: async (path, target) => {
      leaveAsked.push([path, target]);
      return leaveAnswer;
    },
  };
  overwriteAsked = [];
  overwriteAnswer = "cancel";
  leaveAsked = [];
  leaveAnswer = false;
});

afterEach(() => {
  vi.useRealTimers();
});

const reads = () => disk.calls.filter((c) => c.operation === "read_file").map((c) => c.path);
const texts = () => [ctx.store.fileContent, ctx.store.savedContent, ctx.store.viewerMessage];

async function select(path: string) {
  ctx.selection.setSelection([path]);
  ctx.store.showFile(path);
  await loadSelectedText(ctx);
}

describe("loading the selected file's text", () => {
  it.each([
    ["UTF-8 text", "/p/a.md", new TextEncoder().encode("# Héllo\n"), ["# Héllo\n", "# Héllo\n", null]],
    ["Latin-1 bytes", "/p/latin.txt", Uint8Array.from([0x63, 0x61, 0x66, 0xe9]), ["", "", CANNOT_VIEW_MESSAGE]],
    ["binary bytes", "/p/blob.json", Uint8Array.from([0x00, 0xff, 0xfe, 0x80]), ["", "", CANNOT_VIEW_MESSAGE]],
    ["a byte-order mark, out of the text", "/p/bom.txt", Uint8Array.from([0xef, 0xbb, 0xbf, 0x61]), ["a", "a", null]],
    ["a byte-order mark alone", "/p/bom.md", Uint8Array.from([0xef, 0xbb, 0xbf]), ["", "", null]],
    [
      "UTF-16 with its mark",
      "/p/le.txt",
      Uint8Array.from([0xff, 0xfe, 0x61, 0x00]),
      ["", "", unsupportedEncodingMessage("UTF-16")],
    ],
    [
      "big-endian UTF-16",
      "/p/be.txt",
      Uint8Array.from([0xfe, 0xff, 0x00, 0x61]),
      ["", "", unsupportedEncodingMessage("UTF-16")],
    ],
    [
      "UTF-32 with its mark",
      "/p/32.txt",
      Uint8Array.from([0xff, 0xfe, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00]),
      ["", "", unsupportedEncodingMessage("UTF-32")],
    ],
  ])("%s", async (_name, path, bytes, expected) => {
    disk.put(path, bytes);
    await select(path);
    expect(texts()).toEqual(expected);
  });

  it("refuses a file over the byte limit without reading it, and a text over the length limit", async () => {
    disk.put("/p/huge.txt", "x");
    disk.sizes.set("/p/huge.txt", 30 * 1024 * 1024);
    await select("/p/huge.txt");
    expect(texts()).toEqual(["", "", TOO_LARGE_MESSAGE]);
    expect(reads()).toEqual([]);

    fastAtob();
    disk.put("/p/long.txt", "a".repeat(8_388_609));
    await select("/p/long.txt");
    expect(texts()).toEqual(["", "", TOO_LARGE_MESSAGE]);
  });

  it("words a failure by its text", async () => {
    await select("/p/missing.txt");
    expect(ctx.store.viewerMessage).toBe(
      "Failed to load file: stat `/p/missing.txt` failed: No such file or directory",
    );
    disk.put("/p/x.txt", "x");
    disk.failReads = "Invalid argument";
    await select("/p/x.txt");
    expect(ctx.store.viewerMessage).toBe(CANNOT_VIEW_MESSAGE);
  });

  it("reads only short-list text names, once per selection", async () => {
    disk.put("/p/data.csv", "a,b");
    disk.put("/p/a.ts", "let a = 1;");
    await select("/p/data.csv");
    await select("/p/a.ts");
    await loadSelectedText(ctx);
    expect(reads()).toEqual(["/p/a.ts"]);
    expect(ctx.store.fileContent).toBe("let a = 1;");
  });

  it("drops an answer when the selection moved on or the text was typed into meanwhile", async () => {
    disk.put("/p/a.txt", "A");
    disk.put("/p/b.txt", "B");
    disk.hold("read_file");
    ctx.store.showFile("/p/a.txt");
    const first = loadSelectedText(ctx);
    ctx.store.showFile("/p/b.txt");
    const second = loadSelectedText(ctx);
    disk.release();
    await Promise.all([first, second]);
    expect(texts()).toEqual(["B", "B", null]);

    ctx.store.showFile("/p/a.txt");
    disk.hold("read_file");
    const third = loadSelectedText(ctx);
    ctx.store.setFileContent("typed");
    disk.release();
    await third;
    expect(texts()).toEqual(["typed", "", null]);
  });

  it("keeps an emptied editor empty: a loaded file is not read again", async () => {
    disk.put("/p/a.md", "text");
    await select("/p/a.md");
    ctx.store.setFileContent("");
    await loadSelectedText(ctx);
    expect(reads()).toEqual(["/p/a.md"]);
    expect(ctx.store.fileContent).toBe("");
    await saveFile(ctx);
    expect(disk.text("/p/a.md")).toBe("");
  });

  it("reads again when others replaced the texts, and a reload shows a changed file only", async () => {
    disk.put("/p/a.md", "one");
    await select("/p/a.md");
    const generation = ctx.loads.generation;
    await reloadSelectedText("/p/a.md", ctx);
    expect(ctx.loads.generation).toBe(generation);

    disk.put("/p/a.md", "two");
    await reloadSelectedText("/p/a.md", ctx);
    expect(texts()).toEqual(["two", "two", null]);
    expect(ctx.loads.generation).toBe(generation + 1);

    // A reader that replaced the texts itself: the text is read again before it can be saved.
    ctx.store.setFileContent("caf\ufffd");
    ctx.store.setSavedContent("caf\ufffd");
    disk.put("/p/a.md", Uint8Array.from([0x63, 0x61, 0x66, 0xe9]));
    await loadSelectedText(ctx);
    expect(texts()).toEqual(["", "", CANNOT_VIEW_MESSAGE]);
  });

  it("leaves edits alone when the file changes on disk", async () => {
    disk.put("/p/a.md", "one");
    await select("/p/a.md");
    ctx.store.setFileContent("edited");
    disk.put("/p/a.md", "two");
    await reloadSelectedText("/p/a.md", ctx);
    expect(texts()).toEqual(["edited", "one", null]);
  });
});

describe("reading a text for the editors", () => {
  it.each([
    ["at the limit", TEXT_LENGTH_LIMIT, "text"],
    ["one character over it", TEXT_LENGTH_LIMIT + 1, "too-large"],
  ])("a text %s: %s", async (_name, length, status) => {
    disk.put("/p/t.txt", "a".repeat(length));
    expect((await readEditorText("/p/t.txt")).status).toBe(status);
  });
});

describe("opening the editor dialog", () => {
  it("opens on the selection's text; a refused or failed read opens it on the reason", async () => {
    disk.put("/p/a.md", "hello");
    ctx.store.setSelectedFile("/p/a.md");
    ctx.store.setViewerMessage("old");
    await openEditorForSelection(ctx);
    expect([ctx.store.filePanelEditorMode, ...texts()]).toEqual([true, "hello", "hello", null]);

    ctx.store.setFilePanelEditorMode(false);
    disk.put("/p/big.txt", "x");
    disk.sizes.set("/p/big.txt", READ_BYTE_LIMIT + 1);
    ctx.store.showFile("/p/big.txt");
    await openEditorForSelection(ctx);
    expect([ctx.store.filePanelEditorMode, ctx.store.viewerMessage]).toEqual([true, TOO_LARGE_MESSAGE]);
  });

  it.each([
    [
      "an unreadable file",
      "/p/secret.txt",
      { failReads: "read_file `/p/secret.txt` failed: Permission denied" },
      "Failed to load file: read_file `/p/secret.txt` failed: Permission denied",
    ],
    [
      "a dangling link",
      "/p/dangling.txt",
      {},
      "Failed to load file: stat `/p/dangling.txt` failed: No such file or directory",
    ],
    ["a pipe", "/p/fifo.txt", { notRegular: true }, "Failed to load file: not a regular file"],
    ["binary bytes", "/p/blob.txt", { bytes: Uint8Array.from([0x00, 0xff, 0xfe]) }, CANNOT_VIEW_MESSAGE],
  ] as [string, string, { failReads?: string; notRegular?: boolean; bytes?: Uint8Array }, string][])(
    "opens %s from the preview card on the reason it cannot be shown",
    async (_name, path, setup, message) => {
      if (setup.failReads) disk.failReads = setup.failReads;
      if (path !== "/p/dangling.txt") disk.put(path, setup.bytes ?? "x");
      if (setup.notRegular) disk.notRegular.add(path);
      ctx.store.showFile(path);
      await openEditorForSelection(ctx);
      expect([ctx.store.filePanelEditorMode, ctx.store.viewerMessage]).toEqual([true, message]);
      expect(editorDialogView(ctx.store, ctx.loads)).toEqual({ mode: "message", message });
      expect(reads().includes(path)).toBe(!setup.notRegular && path !== "/p/dangling.txt");
    },
  );

  it("opens a card's file in every case, asking first when edits would be dropped", async () => {
    disk.put("/p/a.md", "A");
    disk.put("/p/b.txt", "B");
    await openFileCard("/p/a.md", ctx);
    expect([ctx.selection.selectedFiles, ctx.store.filePanelEditorMode, ...texts()]).toEqual([
      ["/p/a.md"],
      true,
      "A",
      "A",
      null,
    ]);

    ctx.store.setFileContent("A edited");
    disk.answers.push(false);
    await openFileCard("/p/b.txt", ctx);
    expect([ctx.store.selectedFile, ctx.store.fileContent]).toEqual(["/p/a.md", "A edited"]);
    expect(disk.calls.filter((c) => c.service === "dialog")).toHaveLength(1);

    // Staying on the edited file asks nothing; leaving it asks.
    expect(await mayLeaveFile("/p/a.md", ctx)).toBe(true);
    disk.answers.push(false);
    expect(await mayLeaveFile("/p/b.txt", ctx)).toBe(false);
    expect(disk.calls.filter((c) => c.service === "dialog")).toHaveLength(2);

    disk.answers.push(true);
    await openFileCard("/p/b.txt", ctx);
    expect([ctx.store.selectedFile, ...texts()]).toEqual(["/p/b.txt", "B", "B", null]);

    await openFileCard("/p/gone.txt", ctx);
    expect([ctx.store.filePanelEditorMode, ctx.store.viewerMessage]).toEqual([
      true,
      "Failed to load file: stat `/p/gone.txt` failed: No such file or directory",
    ]);
    await openFileCard("/p/photo.png", ctx);
    expect([ctx.store.filePanelEditorMode, ...texts()]).toEqual([true, "", "", null]);
  });

  it.each([
    ["a loaded text file", "/p/a.md", true, { mode: "editor", message: null }],
    ["a text file still loading", "/p/a.md", false, { mode: "message", message: "Loading…" }],
    ["a file whose text is never read", "/p/data.csv", false, { mode: "message", message: CANNOT_VIEW_MESSAGE }],
    ["an image", "/p/photo.png", false, { mode: "editor", message: null }],
  ])("shows %s", async (_name, path, load, expected) => {
    disk.put(path, "x");
    ctx.store.showFile(path);
    if (load) await loadSelectedText(ctx);
    expect(editorDialogView(ctx.store, ctx.loads)).toEqual(expected);
  });
});

describe("saving", () => {
  it("only says why for a file the user may not write, and the dialog shows it read-only", async () => {
    disk.put("/p/locked.md", "locked");
    disk.unwritable.add("/p/locked.md");
    disk.put("/p/open.md", "open");
    await select("/p/locked.md");
    expect(ctx.loads.readOnly).toBe(true);
    ctx.store.setFileContent("changed");
    await saveFile(ctx);
    expect(disk.calls.some((c) => c.operation === "write_text_file")).toBe(false);
    expect(disk.text("/p/locked.md")).toBe("locked");
    expect([ctx.store.statusMessage, ctx.store.statusError]).toEqual([READ_ONLY_MESSAGE, true]);

    ctx.store.setFileContent("locked");
    await select("/p/open.md");
    expect(ctx.loads.readOnly).toBe(false);
    ctx.store.setFileContent("changed");
    await saveFile(ctx);
    expect(disk.text("/p/open.md")).toBe("changed");
  });

  it("writes the text, says so for 2 s, and the first save's timer clears a second save's status", async () => {
    vi.useFakeTimers();
    disk.put("/p/a.md", "one");
    await select("/p/a.md");
    ctx.store.setFileContent("two");
    const saving = saveFile(ctx);
    expect(ctx.store.statusMessage).toBe("Saving...");
    await saving;
    expect([disk.text("/p/a.md"), ctx.store.savedContent, ctx.store.statusMessage]).toEqual([
      "two",
      "two",
      "Saved successfully",
    ]);
    await vi.advanceTimersByTimeAsync(1500);
    ctx.store.setFileContent("three");
    await saveFile(ctx);
    await vi.advanceTimersByTimeAsync(500);
    expect(ctx.store.statusMessage).toBe("");
  });

  it("reports a failed write for 5 s and keeps the unsaved state", async () => {
    vi.useFakeTimers();
    disk.put("/p/a.md", "one");
    await select("/p/a.md");
    ctx.store.setFileContent("two");
    disk.failWrites = "write_text_file `/p/a.md` failed: Permission denied";
    await saveFile(ctx);
    expect([ctx.store.statusMessage, ctx.store.statusError, ctx.store.hasUnsavedChanges]).toEqual([
      "Failed to save: write_text_file `/p/a.md` failed: Permission denied",
      true,
      true,
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(ctx.store.statusMessage).toBe("");
  });

  it.each([
    ["outside the short text list", "/p/data.csv", "a,b"],
    ["refused as too large", "/p/big.txt", "x"],
    ["not UTF-8", "/p/latin.txt", Uint8Array.from([0xe9])],
  ])("refuses to write a file whose text was not loaded: %s", async (_name, path, content) => {
    disk.put(path, content);
    if (path === "/p/big.txt") disk.sizes.set(path, READ_BYTE_LIMIT + 1);
    await select(path);
    ctx.store.setFileContent("replacement");
    await saveFile(ctx);
    expect(disk.calls.some((c) => c.operation === "write_text_file")).toBe(false);
    expect(ctx.store.statusError).toBe(true);
  });

  it("writes the path and text it started with and applies the result only to that file", async () => {
    disk.put("/p/a.md", "A");
    disk.put("/p/b.md", "B");
    await select("/p/a.md");
    ctx.store.setFileContent("A2");
    disk.hold("write_text_file");
    const saving = saveFile(ctx);
    await flush();
    await select("/p/b.md");
    disk.release();
    await saving;
    expect([disk.text("/p/a.md"), disk.text("/p/b.md")]).toEqual(["A2", "B"]);
    expect(texts()).toEqual(["B", "B", null]);
  });

  it.each([
    ["overwrite", "mine", "mine", false],
    ["reload", "theirs", "theirs", false],
    ["cancel", "theirs", "mine", true],
  ] as const)(
    "asks before writing over a file changed on disk since it was read; %s",
    async (answer, onDisk, shown, unsaved) => {
      disk.put("/p/a.md", "ours");
      await select("/p/a.md");
      ctx.store.setFileContent("mine");
      disk.put("/p/a.md", "theirs");
      overwriteAnswer = answer;
      await saveFile(ctx);
      expect(overwriteAsked).toEqual(["/p/a.md"]);
      expect([disk.text("/p/a.md"), ctx.store.fileContent, ctx.store.hasUnsavedChanges]).toEqual([
        onDisk,
        shown,
        unsaved,
      ]);
      expect(ctx.store.statusMessage).toBe(answer === "overwrite" ? "Saved successfully" : "");
    },
  );

  it.each([
    ["cancel", "ours"],
    ["overwrite", "mine"],
  ] as const)(
    "asks before writing over another file put at the path, alike in size and time; %s",
    async (answer, onDisk) => {
      disk.put("/p/a.md", "ours");
      disk.identities.set("/p/a.md", "1:10");
      await select("/p/a.md");
      ctx.store.setFileContent("mine");
      // Same bytes' length, same modification time: only the identity differs.
      disk.identities.set("/p/a.md", "1:99");
      overwriteAnswer = answer;
      await saveFile(ctx);
      expect(overwriteAsked).toEqual(["/p/a.md"]);
      expect(disk.text("/p/a.md")).toBe(onDisk);
      // The person chose to write over the other file: the save no longer names the one read.
      expect(disk.saves.map((s) => s.identity)).toEqual(answer === "overwrite" ? [undefined] : []);
    },
  );

  it("names the project and the identity read, and saves again after its own save", async () => {
    ctx.store.setSelectedFolder("/p");
    disk.put("/p/sub/a.md", "one");
    disk.identities.set("/p/sub/a.md", "1:10");
    await select("/p/sub/a.md");
    ctx.store.setFileContent("two");
    await saveFile(ctx);
    expect(disk.saves).toEqual([{ path: "/p/sub/a.md", project: "/p", identity: "1:10", leaveProject: undefined }]);
    expect([disk.text("/p/sub/a.md"), overwriteAsked, leaveAsked]).toEqual(["two", [], []]);
  });

  it.each([
    [true, "mine", "Saved successfully", false],
    [false, "HELLO", "", true],
  ])("asks before a save follows a link out of the project; agreed: %s", async (agreed, victim, status, unsaved) => {
    ctx.store.setSelectedFolder("/p");
    disk.put("/p/todo.txt", "ours");
    disk.put("/home/victim.txt", "HELLO");
    disk.outside.set("/p/todo.txt", "/home/victim.txt");
    await select("/p/todo.txt");
    ctx.store.setFileContent("mine");
    leaveAnswer = agreed;
    await saveFile(ctx);
    expect(leaveAsked).toEqual([["/p/todo.txt", "/home/victim.txt"]]);
    expect([disk.text("/home/victim.txt"), disk.text("/p/todo.txt")]).toEqual([victim, "ours"]);
    expect(disk.saves.map((s) => s.leaveProject)).toEqual(agreed ? [undefined, true] : [undefined]);
    expect([ctx.store.statusMessage, ctx.store.hasUnsavedChanges]).toEqual([status, unsaved]);
  });

  it("saves again without asking after its own save, and asks for a file removed meanwhile", async () => {
    disk.put("/p/a.md", "one");
    await select("/p/a.md");
    ctx.store.setFileContent("two");
    await saveFile(ctx);
    ctx.store.setFileContent("three");
    await saveFile(ctx);
    expect([disk.text("/p/a.md"), overwriteAsked]).toEqual(["three", []]);
    disk.files.delete("/p/a.md");
    ctx.store.setFileContent("four");
    await saveFile(ctx);
    expect([disk.files.has("/p/a.md"), overwriteAsked]).toEqual([false, ["/p/a.md"]]);
  });

  it("puts a byte-order mark back first, before what was typed at the start", async () => {
    disk.put("/p/bom.py", Uint8Array.from([0xef, 0xbb, 0xbf, 0x61, 0x0d, 0x0a]));
    disk.put("/p/plain.py", "a");
    await select("/p/bom.py");
    ctx.store.setFileContent("Xa\n");
    await saveFile(ctx);
    expect([...disk.files.get("/p/bom.py")!]).toEqual([0xef, 0xbb, 0xbf, 0x58, 0x61, 0x0d, 0x0a]);
    expect(ctx.store.hasUnsavedChanges).toBe(false);
    await select("/p/plain.py");
    ctx.store.setFileContent("Xa");
    await saveFile(ctx);
    expect(disk.text("/p/plain.py")).toBe("Xa");
  });

  it("keeps CRLF line breaks through a text area's bare line feeds", async () => {
    disk.put("/p/win.txt", "a\r\nb\r\n");
    disk.put("/p/mixed.txt", "a\r\nb\n");
    await select("/p/win.txt");
    ctx.store.setFileContent("a\nb\nc\n");
    await saveFile(ctx);
    expect(disk.text("/p/win.txt")).toBe("a\r\nb\r\nc\r\n");
    expect(ctx.store.hasUnsavedChanges).toBe(false);
    await select("/p/mixed.txt");
    ctx.store.setFileContent("a\nb\nc\n");
    await saveFile(ctx);
    expect(disk.text("/p/mixed.txt")).toBe("a\r\nb\nc\n");
  });

  it("keeps the breaks of a file with both kinds through two saves", async () => {
    disk.put("/p/mixed.txt", "a\r\nb\nc\r\n");
    await select("/p/mixed.txt");
    ctx.store.setFileContent("a\nb\nc\nd\n");
    await saveFile(ctx);
    expect(disk.text("/p/mixed.txt")).toBe("a\r\nb\nc\r\nd\r\n");
    ctx.store.setFileContent("a\nB\nb\nc\nd\n");
    await saveFile(ctx);
    expect(disk.text("/p/mixed.txt")).toBe("a\r\nB\r\nb\nc\r\nd\r\n");
  });
});

describe("withLineBreaks", () => {
  it.each([
    ["a line added at the end", "a\r\nb\nc\r\n", "a\nb\nc\nd\n", "a\r\nb\nc\r\nd\r\n"],
    ["a line typed in the middle", "a\r\nb\nc\r\n", "a\nb\nnew\nc\n", "a\r\nb\nnew\r\nc\r\n"],
    ["a line changed", "a\r\nb\nc\r\n", "a\nB\nc\n", "a\r\nB\r\nc\r\n"],
    ["a line removed", "a\r\nb\nc\r\nd\n", "a\nc\nd\n", "a\r\nc\r\nd\n"],
    ["the unended last line continued", "a\r\nb\nc", "a\nb\nc\nd", "a\r\nb\nc\nd"],
    ["edits in two places", "1\n2\r\n3\n4\r\n5\n", "0\n1\n2\n3\n4\nx\n5\n", "0\n1\n2\r\n3\n4\r\nx\n5\n"],
    ["as many of each: new lines take a line feed", "a\r\nb\n", "a\nb\nc\n", "a\r\nb\nc\n"],
    ["CRLF only", "a\r\nb\r\n", "a\nb\nc", "a\r\nb\r\nc"],
    ["line feeds only", "a\nb\n", "a\nb\nc\n", "a\nb\nc\n"],
    ["no break yet", "a", "a\nb", "a\nb"],
  ])("%s", (_name, disk, text, expected) => {
    expect(withLineBreaks(text, disk)).toBe(expected);
  });
});
