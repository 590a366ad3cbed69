import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@/platform/bridge";
import type { DirEntry } from "@/platform/types";
import {
  createRootNode,
  findTreeNode,
  isGoneFromTree,
  loadChildren,
  markTreeUnloaded,
  reloadTree,
  type FileTreeNode,
} from "./tree";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));
const invokeMock = vi.mocked(invoke);

// Folder path -> its entries ("name/" is a folder).
let disk: Record<string, string[]>;
const listed = () => invokeMock.mock.calls.map((c) => (c[1] as { path: string }).path);

beforeEach(() => {
  disk = { "/p": ["a/", "z.md"], "/p/a": ["b/", "x.md"], "/p/a/b": ["y.md"] };
  invokeMock.mockReset().mockImplementation(async (cmd, args) => {
    expect(cmd).toBe("fs_list_dir");
    const path = (args as { path: string }).path;
    if (!(path in disk)) throw `Not a directory: ${path}`;
    return disk[path].map((raw): DirEntry => {
      const isDirectory = raw.endsWith("/");
      const name = isDirectory ? raw.slice(0, -1) : raw;
      return { name, path: `${path}/${name}`, isDirectory, hasChildren: isDirectory };
    });
  });
});

async function loadedRoot(): Promise<FileTreeNode> {
  const root = createRootNode("/p");
  await loadChildren(root);
  return root;
}

const shape = (node: FileTreeNode): unknown =>
  node.isDirectory ? { [node.name]: node.loaded ? (node.children ?? []).map(shape) : "unloaded" } : node.name;

describe("tree", () => {
  it.each([
    ["/home/me/project", "project"],
    ["C:\\Users\\me", "me"],
    ["/", "/"],
  ])("the root of %o is named %o", (basis, name) => {
    expect(createRootNode(basis)).toMatchObject({ path: basis, name, isDirectory: true, loaded: false });
  });

  it("lists a folder once; a failed listing leaves it unloaded", async () => {
    const root = await loadedRoot();
    const a = findTreeNode(root, "/p/a")!;
    await loadChildren(a);
    await loadChildren(a);
    expect(listed()).toEqual(["/p", "/p/a"]);
    expect(shape(root)).toEqual({ p: [{ a: [{ b: "unloaded" }, "x.md"] }, "z.md"] });
    expect(findTreeNode(root, "/p/z.md")).not.toHaveProperty("children");

    delete disk["/p/a/b"];
    const b = findTreeNode(root, "/p/a/b")!;
    await expect(loadChildren(b)).rejects.toBe("Not a directory: /p/a/b");
    expect(b.loaded).toBe(false);
  });

  it("markTreeUnloaded reaches every folder below the node", async () => {
    const root = await loadedRoot();
    await loadChildren(findTreeNode(root, "/p/a")!);
    markTreeUnloaded(root);
    expect([root, findTreeNode(root, "/p/a")!, findTreeNode(root, "/p/a/b")!].map((n) => n.loaded)).toEqual([
      false,
      false,
      false,
    ]);
  });

  it("reloads into a new tree, loading only expanded folders whose parent is loaded at their turn", async () => {
    const root = await loadedRoot();
    const before = shape(root);
    disk["/p"].push("new.md");
    invokeMock.mockClear();

    const fresh = await reloadTree(root, ["/p", "/p/a/b", "/p/a", "/p/gone"], "/p");

    expect(listed()).toEqual(["/p", "/p/a"]);
    expect(shape(fresh)).toEqual({ p: [{ a: [{ b: "unloaded" }, "x.md"] }, "z.md", "new.md"] });
    expect(fresh).not.toBe(root);
    expect(shape(root)).toEqual(before);
  });

  it("a failing listing rejects the reload and leaves the given tree as it was", async () => {
    const root = await loadedRoot();
    delete disk["/p/a"];
    await expect(reloadTree(root, ["/p", "/p/a"], "/p")).rejects.toBe("Not a directory: /p/a");
    expect(shape(root)).toEqual({ p: [{ a: "unloaded" }, "z.md"] });
  });

  it.each([
    ["a listed file", "/p/z.md", false],
    ["a file its listed folder no longer holds", "/p/gone.md", true],
    ["a file in a listed folder that is gone", "/p/old/x.md", true],
    ["a file in a folder never listed", "/p/a/b/y.md", false],
    ["a file in a listed subfolder", "/p/a/x.md", false],
    ["a path outside the tree", "/q/x.md", false],
  ])("knows %s gone or not", async (_name, path, gone) => {
    const root = await loadedRoot();
    await loadChildren(findTreeNode(root, "/p/a")!);
    expect(isGoneFromTree(root, path)).toBe(gone);
  });
});
