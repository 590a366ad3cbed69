import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/platform/bridge";
import type { DirEntry } from "@/platform/types";
import { FileModeStore, openPathInFileMode } from "./FileModeStore";
import { FileSelectionStore } from "./FileSelectionStore";
import { createRootNode, findTreeNode, loadChildren, type FileTreeNode } from "./tree";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));
const invokeMock = vi.mocked(invoke);

const entry = (folder: string, name: string, isDirectory = false): DirEntry => ({
  name,
  path: `${folder}/${name}`,
  isDirectory,
  hasChildren: isDirectory,
});

let disk: Record<string, DirEntry[]>;

beforeEach(() => {
  disk = {
    "/p": [entry("/p", "a", true), entry("/p", "top.md")],
    "/p/a": [entry("/p/a", "b", true)],
    "/p/a/b": [entry("/p/a/b", "c.txt")],
  };
  invokeMock.mockReset().mockImplementation(async (_cmd, args) => {
    const path = (args as { path: string }).path;
    if (!(path in disk)) throw `Not a directory: ${path}`;
    return disk[path];
  });
});

afterEach(() => {
  vi.useRealTimers();
});

async function withTree(): Promise<FileModeStore> {
  const store = new FileModeStore();
  const root = createRootNode("/p");
  await loadChildren(root);
  store.setSelectedFolder("/p");
  store.setFileTree(root);
  store.setTreeExpandedPaths(["/p"]);
  return store;
}

const names = (root: FileTreeNode | null) => root?.children?.map((c) => c.name);

describe("FileModeStore", () => {
  it("starts on the chat tab with the panel open; toggling needs a panel, setting or clearing one opens it", () => {
    const store = new FileModeStore();
    expect([store.fileContentTab, store.chatSidePanelOpen]).toEqual(["chat", true]);
    store.toggleChatSidePanelOpen();
    expect(store.chatSidePanelOpen).toBe(true);
    store.setChatSidePanel({ sessionId: "s", title: "T", pendingContent: "hi" });
    store.toggleChatSidePanelOpen();
    expect(store.chatSidePanelOpen).toBe(false);
    store.consumeChatSidePanelPending();
    expect(store.chatSidePanel).toEqual({ sessionId: "s", title: "T" });
    store.setChatSidePanel({ sessionId: "s2", title: "U" });
    expect(store.chatSidePanelOpen).toBe(true);
    store.toggleChatSidePanelOpen();
    store.clearChatSidePanel();
    expect([store.chatSidePanel, store.chatSidePanelOpen]).toEqual([null, true]);
  });

  it("toggles expanded paths in place, appending new ones at the end", () => {
    const store = new FileModeStore();
    store.setTreeExpandedPaths(["/p", "/p/a", "/p/b"]);
    store.toggleTreeExpandedPath("/p/a");
    store.toggleTreeExpandedPath("/p/a");
    expect(store.treeExpandedPaths).toEqual(["/p", "/p/b", "/p/a"]);
  });

  it("a timed error clears whatever status shows 5 s later", () => {
    vi.useFakeTimers();
    const store = new FileModeStore();
    store.showTimedError("Failed");
    vi.advanceTimersByTime(4000);
    store.showStatus("Saving...");
    vi.advanceTimersByTime(1000);
    expect([store.statusMessage, store.statusError]).toEqual(["", false]);
  });

  it.each([
    ["the first started finishes last", [1, 0]],
    ["the first started finishes first", [0, 1]],
  ])("publishes only the latest started of two overlapping reloads (%s)", async (_, order) => {
    const store = await withTree();
    const shown = store.fileTree!;
    const pending: ((entries: DirEntry[]) => void)[] = [];
    invokeMock.mockImplementation(() => new Promise((resolve) => pending.push(resolve as never)));

    const first = store.reloadFileTree();
    const second = store.reloadFileTree(["/p", "/p/a"]);
    const answers = [[entry("/p", "old.md")], [entry("/p", "new.md")]];
    for (const i of order) pending[i](answers[i]);

    await expect(Promise.all([first, second])).resolves.toEqual([false, true]);
    expect(names(store.fileTree)).toEqual(["new.md"]);
    expect(store.fileTree).not.toBe(shown);
    expect(names(shown)).toEqual(["a", "top.md"]);
    expect(store.treeExpandedPaths).toEqual(["/p", "/p/a"]);
  });

  it("drops a reload of the old tree once another folder's tree was set", async () => {
    const store = await withTree();
    let answer!: (entries: DirEntry[]) => void;
    invokeMock.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve as never)));
    const reload = store.reloadFileTree();
    const other = createRootNode("/q");
    store.setFileTree(other);
    answer([entry("/p", "late.md")]);
    await expect(reload).resolves.toBe(false);
    expect(store.fileTree).toBe(other);
  });
});

describe("openPathInFileMode", () => {
  function context(store: FileModeStore, basisFolder: string | null = "/p") {
    const selection = new FileSelectionStore();
    const navigateToFiles = vi.fn();
    return { store, selection, basisFolder, navigateToFiles };
  }

  it("expands the path's folders and selects the file", async () => {
    const store = await withTree();
    store.setTreeExpandedPaths(["/p", "/p/a"]);
    const ctx = context(store);
    await openPathInFileMode("/p/a/./b/c.txt", ctx);

    expect(ctx.navigateToFiles).toHaveBeenCalled();
    expect(store.treeExpandedPaths).toEqual(["/p", "/p/a", "/p/a/b"]);
    expect(findTreeNode(store.fileTree!, "/p/a/b/c.txt")).not.toBeNull();
    expect([store.selectedFile, ctx.selection.selectedFiles, store.statusMessage]).toEqual([
      "/p/a/b/c.txt",
      ["/p/a/b/c.txt"],
      "",
    ]);
  });

  it.each([
    ["/q/x.md", "/p", "That path is outside your current folder."],
    ["/p/../etc/passwd", "/p", "That path is outside your current folder."],
    ["/pa/x.md", "/p", "That path is outside your current folder."],
    ["/p/x.md", null, "Open a folder in Files first."],
  ])("refuses %o with basis %o and changes neither tree nor selection", async (path, basis, text) => {
    vi.useFakeTimers();
    const store = await withTree();
    const tree = store.fileTree;
    const ctx = context(store, basis);
    ctx.selection.setSelection(["/p/top.md"]);

    await openPathInFileMode(path, ctx);

    expect([store.statusMessage, store.statusError]).toEqual([text, true]);
    expect(store.fileTree).toBe(tree);
    expect(store.treeExpandedPaths).toEqual(["/p"]);
    expect([store.selectedFile, ctx.selection.selectedFiles]).toEqual([null, ["/p/top.md"]]);
    vi.advanceTimersByTime(5000);
    expect(store.statusMessage).toBe("");
  });

  it("reports a failed reload", async () => {
    const store = await withTree();
    delete disk["/p/a"];
    await openPathInFileMode("/p/a/b/c.txt", context(store));
    expect([store.statusMessage, store.statusError]).toEqual(["Could not open file: Not a directory: /p/a", true]);
    expect(store.selectedFile).toBeNull();
  });
});
