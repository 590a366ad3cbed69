import { beforeEach, describe, expect, it, vi } from "vitest";
import { callService } from "@/platform/bridge";
import {
  ancestorChain,
  defaultNewItemFolder,
  DOT_SEGMENT_FOLDER_NAME_MESSAGE,
  expandedPathsAfterChange,
  isPathInside,
  joinPath,
  nextUntitledName,
  parentPath,
  resolveDotSegments,
  trimPath,
  validateNewFolderName,
} from "./paths";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));
const callServiceMock = vi.mocked(callService);

describe("path functions", () => {
  it.each([
    ["/a//", "x.md", "/a/x.md"],
    ["C:\\Data\\/", "x", "C:\\Data/x"],
    ["/a", "sub/x", "/a/sub/x"],
  ])("joinPath(%o, %o) is %o", (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });

  it.each([
    ["/a/b/c.txt", "/a/b"],
    ["C:\\Data\\x", "C:\\Data"],
    ["/a", "/a"],
    ["name.txt", "name.txt"],
  ])("parentPath(%o) is %o", (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });

  it.each([
    ["  /a/b/\\ ", "/a/b"],
    ["/", ""],
  ])("trimPath(%o) is %o", (path, trimmed) => {
    expect(trimPath(path)).toBe(trimmed);
  });

  it.each([
    ["/p/a/../b/c.txt", "/p/b/c.txt"],
    ["/p/./a/", "/p/a/"],
    ["/p/../../etc", "/etc"],
    ["../a/./b", "../a/b"],
    ["C:\\Data\\x\\..\\y", "C:\\Data\\y"],
    ["/p//..a/.../b", "/p//..a/.../b"],
  ])("resolveDotSegments(%o) is %o", (path, resolved) => {
    expect(resolveDotSegments(path)).toBe(resolved);
  });

  it.each([
    ["/a/b", "/a/bc", false],
    ["/a/b/", "/a/b", true],
    ["/a/b", "/a/b/c/d.txt", true],
    ["C:\\Data", "c:\\data\\x", true],
    ["/p", "/p/../etc/passwd", false],
    ["/p", "/p/a/../../p/x", true],
    ["/p", "/p/./a/../b", true],
    ["/p/a/..", "/p/x", true],
    ["/", "/anything", true],
  ])("isPathInside(%o, %o) is %o", (folder, path, inside) => {
    expect(isPathInside(folder, path)).toBe(inside);
  });

  it.each([
    ["/p", "/p/a/b/c.txt", ["/p", "/p/a", "/p/a/b"]],
    ["/p/", "/p/c.txt", ["/p"]],
    ["/p", "/q/a/c.txt", ["/p"]],
    ["/p", "/p/a/../b/c.txt", ["/p", "/p/b"]],
  ])("ancestorChain(%o, %o) is %o", (basis, file, chain) => {
    expect(ancestorChain(basis, file)).toEqual(chain);
  });
});

describe("nextUntitledName", () => {
  beforeEach(() => {
    callServiceMock.mockReset();
  });

  it("skips the taken names, with no untitled-1 candidate", async () => {
    const taken = new Set(["/d/untitled.md", "/d/untitled-2.md"]);
    callServiceMock.mockImplementation(async (_service, _op, args) => taken.has((args as { path: string }).path));
    await expect(nextUntitledName("/d/")).resolves.toBe("untitled-3.md");
    expect(callServiceMock.mock.calls.map((c) => (c[2] as { path: string }).path)).toEqual([
      "/d/untitled.md",
      "/d/untitled-2.md",
      "/d/untitled-3.md",
    ]);
  });
});

describe("defaultNewItemFolder", () => {
  it.each([
    ["the selected folder", { selectedFolder: "/p/a", selectedFile: "/p/b/x.md" }, "/p/a"],
    ["the selected file's folder", { selectedFolder: null, selectedFile: "/p/b/x.md" }, "/p/b"],
    ["the basis without a selection", { selectedFolder: null, selectedFile: null }, "/p"],
    ["the basis over a file left from another folder", { selectedFolder: null, selectedFile: "/old/x.md" }, "/p"],
    ["the basis over a folder outside it", { selectedFolder: "/p/../q", selectedFile: null }, "/p"],
    ["the selected file's folder after an outside folder", { selectedFolder: "/q", selectedFile: "/p/x.md" }, "/p"],
  ])("is %s", (_, selection, folder) => {
    expect(defaultNewItemFolder("/p", selection)).toBe(folder);
  });
});

describe("expandedPathsAfterChange", () => {
  it.each([
    [["/p"], "/p/a/b", ["/p", "/p/a/b", "/p/a"]],
    [["/p", "/p/a"], "/p", ["/p", "/p/a"]],
    [[], "/elsewhere/x", ["/p"]],
  ])("from %o with the target %o is %o", (expanded, target, result) => {
    expect(expandedPathsAfterChange(expanded, "/p", target)).toEqual(result);
  });
});

describe("validateNewFolderName", () => {
  it.each(["..", "a/../b", "a\\..", "./a"])("refuses %o", (name) => {
    expect(validateNewFolderName(name)).toBe(DOT_SEGMENT_FOLDER_NAME_MESSAGE);
  });

  it.each(["a/b\\c", ".hidden", "..a", "..."])("accepts %o", (name) => {
    expect(validateNewFolderName(name)).toBeNull();
  });
});
