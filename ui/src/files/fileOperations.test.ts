import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callService, invoke } from "@/platform/bridge";
import type { DirEntry } from "@/platform/types";
import {
  chooseBasisFolder,
  createFile,
  createFolder,
  followBasisFolder,
  moveItemsToTrash,
  onDiskChange,
  renameFile,
  trashItems,
  trashTitle,
  type FilesContext,
} from "./fileOperations";
import { FileModeStore } from "./FileModeStore";
import { FileSelectionStore } from "./FileSelectionStore";
import { leaveProjectPrompt } from "./selection/overwritePrompt";
import { visibleRows } from "./treeRows";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));

// The disk: path -> file text, or null for a folder.
let disk: Map<string, string | null>;
let trashFails: Set<string>;
let dialogAnswer: unknown;
let discardAnswer: boolean;
let questions: unknown[];
// Paths a link takes out of the project: path -> where it leads.
let linkedOut: Map<string, string>;
let calls: string[];

/** The answer of a file action that a link would take out of the project, unless agreed. */
function leaving(path: string, args?: Record<string, unknown>) {
  const target = linkedOut.get(path);
  return target !== undefined && typeof args?.project === "string" && args.leaveProject !== true
    ? { leavesProject: target }
    : null;
}

const children = (folder: string) =>
  [...disk.keys()].filter((p) => p.startsWith(`${folder}/`) && !p.slice(folder.length + 1).includes("/"));

function fakeDisk(files: Record<string, string | null>) {
  disk = new Map(Object.entries(files));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout"] });
  trashFails = new Set();
  dialogAnswer = null;
  discardAnswer = true;
  questions = [];
  linkedOut = new Map();
  calls = [];
  fakeDisk({ "/p": null, "/p/a": null, "/p/a/x.md": "x", "/p/z.md": "z" });
  vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const path = String(args?.path);
    calls.push(`${cmd} ${path}${args?.leaveProject === true ? " agreed" : ""}`);
    if (cmd !== "fs_list_dir" && leaving(path, args) !== null) return leaving(path, args);
    switch (cmd) {
      case "fs_list_dir":
        if (disk.get(path) !== null) throw `Not a directory: ${path}`;
        return children(path).map((p): DirEntry => {
          const isDirectory = disk.get(p) === null;
          return { name: p.slice(path.length + 1), path: p, isDirectory, hasChildren: isDirectory };
        });
      case "fs_create_dir": {
        const parts = path.split("/");
        for (let i = 2; i <= parts.length; i++) disk.set(parts.slice(0, i).join("/"), null);
        return null;
      }
      case "move_to_trash":
        if (trashFails.has(path)) throw `Permission denied: ${path}`;
        disk.delete(path);
        return null;
      default:
        throw new Error(`unexpected command ${cmd}`);
    }
  });
  vi.mocked(callService).mockImplementation(async (service: string, op: string, args?: unknown) => {
    const a = args as Record<string, string>;
    const path = a?.path ?? a?.oldPath;
    if (op === "write_text_file" || op === "rename") {
      calls.push(
        `${op} ${path}${args !== undefined && (args as { leaveProject?: boolean }).leaveProject ? " agreed" : ""}`,
      );
      if (leaving(path, args as Record<string, unknown>) !== null)
        return leaving(path, args as Record<string, unknown>);
    }
    switch (`${service}.${op}`) {
      case "fs.exists":
        return disk.has(a.path);
      case "fs.write_text_file":
        disk.set(a.path, a.contents);
        return null;
      case "fs.stat": {
        const text = disk.get(a.path);
        if (text === undefined) throw `stat \`${a.path}\` failed: No such file or directory`;
        return {
          isFile: text !== null,
          isDirectory: text === null,
          isSymlink: false,
          size: text?.length ?? 0,
          mtime: 0,
          atime: 0,
          birthtime: null,
          readonly: false,
          mode: 0o644,
        };
      }
      case "fs.read_file":
        return btoa(String.fromCharCode(...new TextEncoder().encode(disk.get(a.path) ?? "")));
      case "fs.rename":
        disk.set(a.newPath, disk.get(a.oldPath) ?? "");
        disk.delete(a.oldPath);
        return null;
      case "dialog.open":
        return dialogAnswer;
      case "dialog.ask":
        questions.push(args);
        return discardAnswer;
      default:
        throw new Error(`unexpected service ${service}.${op}`);
    }
  });
});

afterEach(() => {
  vi.useRealTimers();
});

async function shownFolder(basis = "/p"): Promise<FilesContext> {
  const ctx = { store: new FileModeStore(), selection: new FileSelectionStore(), basisFolder: basis };
  await followBasisFolder(ctx);
  return ctx;
}

const shownRows = ({ store }: FilesContext) =>
  visibleRows(store.fileTree!, new Set(store.treeExpandedPaths)).map((r) => "  ".repeat(r.depth) + r.node.name);

describe("new files and folders", () => {
  it("creates untitled files in rename mode, numbered, with their folder expanded", async () => {
    const ctx = await shownFolder();
    await createFile(ctx, "/p/a");
    await createFile(ctx, "/p/a");
    expect(disk.get("/p/a/untitled.md")).toBe("");
    expect(disk.get("/p/a/untitled-2.md")).toBe("");
    expect(ctx.selection.selectedFiles).toEqual(["/p/a/untitled-2.md"]);
    expect(ctx.selection.renamingPath).toBe("/p/a/untitled-2.md");
    expect(ctx.store.selectedFile).toBe("/p/a/untitled-2.md");
    expect(shownRows(ctx)).toEqual(["a", "  x.md", "  untitled.md", "  untitled-2.md", "z.md"]);
    expect(ctx.store.statusMessage).toBe("");
  });

  it("puts a new file next to the selected file, but never outside the basis", async () => {
    const ctx = await shownFolder();
    ctx.store.showFile("/p/a/x.md");
    await createFile(ctx);
    expect(disk.has("/p/a/untitled.md")).toBe(true);
    ctx.store.showFile("/elsewhere/old.md");
    await createFile(ctx);
    expect(disk.has("/p/untitled.md")).toBe(true);
  });

  it.each([
    ["  docs  ", "/p/docs", null],
    ["deep/er", "/p/deep/er", null],
    ["../up", null, 'Folder name cannot contain "." or ".." segments.'],
  ])("new folder %j", async (typed, created, status) => {
    const ctx = await shownFolder();
    await createFolder(ctx, typed.trim());
    if (created !== null) expect(disk.get(created)).toBeNull();
    expect(ctx.store.statusMessage).toBe(status ?? "");
    expect([...disk.keys()].some((p) => !p.startsWith("/p"))).toBe(false);
  });
});

describe("renaming", () => {
  it.each([
    ["notes.md", "/p/notes.md", null],
    ["a/b.md", null, "File name cannot contain path separators."],
    ["z.md", null, 'A file named "z.md" already exists.'],
    ["untitled.md", null, ""],
  ])("to %j", async (name, renamedTo, status) => {
    const ctx = await shownFolder();
    await createFile(ctx, "/p");
    await renameFile(ctx, "/p/untitled.md", name);
    expect(ctx.store.statusMessage).toBe(status ?? "");
    if (renamedTo !== null) {
      expect(disk.has("/p/untitled.md")).toBe(false);
      expect(ctx.store.selectedFile).toBe(renamedTo);
      expect(ctx.selection.selectedFiles).toEqual([renamedTo]);
      expect(ctx.selection.renamingPath).toBeNull();
    } else {
      expect(disk.has("/p/untitled.md")).toBe(true);
      // Refused names keep the box open; the unchanged name closes it.
      expect(ctx.selection.renamingPath).toBe(status === "" ? null : "/p/untitled.md");
    }
  });

  it("passes a disk failure back to the box", async () => {
    const ctx = await shownFolder();
    vi.mocked(callService)
      .mockImplementationOnce(async () => false)
      .mockRejectedValueOnce("Permission denied");
    await expect(renameFile(ctx, "/p/z.md", "y.md")).rejects.toBe("Permission denied");
    expect(ctx.store.statusMessage).toBe("Failed to rename: Permission denied");
    vi.advanceTimersByTime(5000);
    expect(ctx.store.statusMessage).toBe("");
  });
});

describe("moving to the trash", () => {
  it("moves the whole file selection from a selected row, a folder or unselected row alone", () => {
    const selection = new FileSelectionStore();
    selection.setSelection(["/p/1", "/p/2", "/p/3"]);
    expect(trashItems({ path: "/p/2", isDirectory: false }, selection)).toEqual(["/p/1", "/p/2", "/p/3"]);
    expect(trashItems({ path: "/p/9", isDirectory: false }, selection)).toEqual(["/p/9"]);
    expect(trashItems({ path: "/p/a", isDirectory: true }, selection)).toEqual(["/p/a"]);
    expect([trashTitle(3, false), trashTitle(1, false), trashTitle(1, true)]).toEqual([
      "Move 3 files to trash?",
      "Move file to trash?",
      "Move folder to trash?",
    ]);
  });

  it("stops at the first failure and leaves the rest", async () => {
    fakeDisk({ "/p": null, "/p/1": "", "/p/2": "", "/p/3": "" });
    trashFails.add("/p/2");
    await expect(moveItemsToTrash(["/p/1", "/p/2", "/p/3"], "/p")).rejects.toBe("Permission denied: /p/2");
    expect([...disk.keys()]).toEqual(["/p", "/p/2", "/p/3"]);
  });
});

describe("a link out of the project", () => {
  /** Answers the question the action asks, once it shows. */
  async function answer(agree: boolean): Promise<unknown> {
    for (let i = 0; i < 100 && leaveProjectPrompt.asked === null; i++) await Promise.resolve();
    const asked = leaveProjectPrompt.asked;
    leaveProjectPrompt.choose(agree);
    return asked;
  }

  it.each([
    ["trash", "/p/a/x.md", (ctx: FilesContext) => moveItemsToTrash(["/p/a/x.md", "/p/z.md"], ctx.basisFolder)],
    ["rename", "/p/a/x.md", (ctx: FilesContext) => renameFile(ctx, "/p/a/x.md", "y.md")],
    ["create", "/p/a/untitled.md", (ctx: FilesContext) => createFile(ctx, "/p/a")],
    ["create", "/p/a/new", (ctx: FilesContext) => createFolder(ctx, "new", "/p/a")],
  ] as const)("%s of %s asks first, and only agreeing acts there", async (action, path, act) => {
    for (const agree of [false, true]) {
      const ctx = await shownFolder();
      fakeDisk({ "/p": null, "/p/a": null, "/p/a/x.md": "x", "/p/z.md": "z" });
      linkedOut = new Map([[path, `/home/u${path.slice(4)}`]]);
      calls = [];
      const done = act(ctx);
      expect(await answer(agree)).toEqual({ path, target: `/home/u${path.slice(4)}`, action });
      await done;
      const acted = calls.filter((c) => c.includes(path));
      expect(acted).toHaveLength(agree ? 2 : 1);
      expect(acted[0]).not.toContain("agreed");
      if (agree) expect(acted[1]).toMatch(/ agreed$/);
      // A declined trash leaves the rest where they are.
      if (action === "trash") expect(disk.has("/p/z.md")).toBe(!agree);
    }
  });
});

describe("the basis folder", () => {
  it("is chosen, listed and expanded; a cancelled dialog changes nothing", async () => {
    const ctx = { store: new FileModeStore(), selection: new FileSelectionStore(), basisFolder: null };
    const setBasisFolder = vi.fn();
    expect(await chooseBasisFolder({ ...ctx, setBasisFolder })).toBeNull();
    expect(setBasisFolder).not.toHaveBeenCalled();
    dialogAnswer = ["/p/"];
    expect(await chooseBasisFolder({ ...ctx, setBasisFolder })).toBe("/p");
    expect(setBasisFolder).toHaveBeenCalledWith("/p");
    expect(ctx.store.treeExpandedPaths).toEqual(["/p"]);
    expect(ctx.store.fileTree?.children?.map((c) => c.name)).toEqual(["a", "z.md"]);
    expect(ctx.store.statusMessage).toBe("");
  });

  it.each([
    ["choosing another folder", (ctx: FilesContext) => chooseBasisFolder({ ...ctx, setBasisFolder: () => {} })],
    ["a new file", (ctx: FilesContext) => createFile(ctx, "/p")],
  ])("%s asks before dropping unsaved edits, keeping them by default", async (_name, leave) => {
    const ctx = await shownFolder();
    ctx.store.showFile("/p/z.md");
    ctx.store.setFileContent("edited");
    discardAnswer = false;
    dialogAnswer = "/p/a";
    expect(await leave(ctx)).toBeFalsy();
    expect(questions).toEqual([
      { message: "You have unsaved changes. Do you want to discard them?", defaultButton: "cancel" },
    ]);
    expect([ctx.store.selectedFile, ctx.store.fileContent, ctx.store.selectedFolder]).toEqual([
      "/p/z.md",
      "edited",
      "/p",
    ]);
    expect([...disk.keys()]).toEqual(["/p", "/p/a", "/p/a/x.md", "/p/z.md"]);
  });

  it("reports a folder that cannot be listed until the next status", async () => {
    const ctx = await shownFolder();
    dialogAnswer = "/p/z.md";
    await chooseBasisFolder({ ...ctx, setBasisFolder: () => {} });
    expect(ctx.store.statusMessage).toBe("Failed to load folder: Not a directory: /p/z.md");
    vi.advanceTimersByTime(60_000);
    expect(ctx.store.statusError).toBe(true);
  });

  it("keeps the tree when coming back to the same folder; a failed listing leaves none", async () => {
    const ctx = await shownFolder();
    const tree = ctx.store.fileTree;
    await followBasisFolder(ctx);
    expect(ctx.store.fileTree).toBe(tree);
    await followBasisFolder({ ...ctx, basisFolder: "/gone" });
    expect(ctx.store.fileTree).toBeNull();
  });

  it("publishes only the latest folder when an earlier listing ends last", async () => {
    fakeDisk({ "/p": null, "/p/1": "", "/q": null, "/q/2": "" });
    const ctx = await shownFolder("/p");
    let release!: () => void;
    const slow = new Promise<void>((ok) => (release = ok));
    const list = vi.mocked(invoke).getMockImplementation()!;
    vi.mocked(invoke).mockImplementationOnce(async (cmd, args) => {
      await slow;
      return list(cmd, args);
    });
    const first = followBasisFolder({ ...ctx, basisFolder: "/q" });
    ctx.store.setSelectedFolder(null);
    await followBasisFolder({ ...ctx, basisFolder: "/p" });
    release();
    await first;
    expect(ctx.store.fileTree?.path).toBe("/p");
  });
});

describe("changes on disk", () => {
  it("lists the tree again and rereads the shown text file only without edits", async () => {
    const ctx = await shownFolder();
    ctx.store.showFile("/p/z.md");
    disk.set("/p/new.md", "");
    disk.set("/p/z.md", "from disk");
    await onDiskChange(ctx.store);
    expect(ctx.store.fileTree?.children?.map((c) => c.name)).toContain("new.md");
    expect([ctx.store.fileContent, ctx.store.savedContent]).toEqual(["from disk", "from disk"]);

    ctx.store.setFileContent("typed");
    disk.set("/p/z.md", "changed again");
    await onDiskChange(ctx.store);
    expect([ctx.store.fileContent, ctx.store.savedContent]).toEqual(["typed", "from disk"]);
  });

  it.each([
    ["without edits, leaves the view", "", [null, false, []]],
    ["with unsaved edits, stays to be saved", "typed", ["/p/z.md", true, ["/p/z.md"]]],
  ])("a shown file removed on disk, %s", async (_name, typed, expected) => {
    const ctx = await shownFolder();
    ctx.selection.setSelection(["/p/z.md"]);
    ctx.store.showFile("/p/z.md");
    ctx.store.setFilePanelEditorMode(true);
    if (typed !== "") ctx.store.setFileContent(typed);
    disk.delete("/p/z.md");
    await onDiskChange(ctx.store, ctx.selection);
    expect([ctx.store.selectedFile, ctx.store.filePanelEditorMode, ctx.selection.selectedFiles]).toEqual(expected);
  });

  it("a basis folder moved away empties the tree and the view; moved back, it shows as it was", async () => {
    const ctx = await shownFolder();
    await ctx.store.reloadFileTree(["/p", "/p/a"]);
    ctx.selection.setSelection(["/p/a/x.md"]);
    ctx.store.showFile("/p/a/x.md");
    const before = new Map(disk);
    const rows = () => visibleRows(ctx.store.fileTree!, new Set(ctx.store.treeExpandedPaths)).map((r) => r.node.name);
    expect(rows()).toEqual(["a", "x.md", "z.md"]);

    disk = new Map([...before].filter(([path]) => path !== "/p" && !path.startsWith("/p/")));
    await onDiskChange(ctx.store, ctx.selection);
    expect([ctx.store.folderGone, rows(), ctx.store.selectedFile, ctx.selection.selectedFiles]).toEqual([
      true,
      [],
      null,
      [],
    ]);

    disk = before;
    await onDiskChange(ctx.store, ctx.selection);
    expect([ctx.store.folderGone, rows()]).toEqual([false, ["a", "x.md", "z.md"]]);
  });

  it("keeps edits typed while the file was being read", async () => {
    const ctx = await shownFolder();
    ctx.store.showFile("/p/z.md");
    const read = vi.mocked(callService).getMockImplementation()!;
    vi.mocked(callService).mockImplementation(async (service, op, args) => {
      if (op === "read_file") ctx.store.setFileContent("typed meanwhile");
      return read(service, op, args);
    });
    await onDiskChange(ctx.store);
    expect(ctx.store.fileContent).toBe("typed meanwhile");
  });
});
