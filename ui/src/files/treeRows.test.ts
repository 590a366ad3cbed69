import { describe, expect, it } from "vitest";
import { iconExtension, splitExtension, visibleRows } from "./treeRows";
import type { FileTreeNode } from "./tree";

const file = (path: string): FileTreeNode => ({
  path,
  name: path.split("/").pop()!,
  isDirectory: false,
  loaded: false,
});
const folder = (path: string, children: FileTreeNode[], loaded = true): FileTreeNode => ({
  path,
  name: path.split("/").pop()!,
  isDirectory: true,
  children,
  loaded,
});

describe("tree rows", () => {
  it("shows children of expanded folders only, one level deeper", () => {
    const root = folder("/p", [
      folder("/p/a", [folder("/p/a/b", [file("/p/a/b/c.md")]), file("/p/a/x.md")]),
      folder("/p/closed", [file("/p/closed/hidden.md")]),
      file("/p/z.md"),
    ]);
    // A folder open inside a collapsed one stays out of sight.
    const rows = visibleRows(root, new Set(["/p", "/p/a", "/p/closed/none", "/p/a/b"]));
    expect(rows.map((r) => [r.node.path, r.depth, r.expanded])).toEqual([
      ["/p/a", 0, true],
      ["/p/a/b", 1, true],
      ["/p/a/b/c.md", 2, false],
      ["/p/a/x.md", 1, false],
      ["/p/closed", 0, false],
      ["/p/z.md", 0, false],
    ]);
  });

  it.each([
    ["report.final.pdf", "report.final", ".pdf", "pdf"],
    [".bashrc", ".bashrc", "", "bashrc"],
    ["trailing.", "trailing.", "", ""],
    ["Makefile", "Makefile", "", ""],
  ])("splits %j", (name, base, extension, icon) => {
    expect(splitExtension(name)).toEqual({ base, extension });
    expect(iconExtension(name)).toBe(icon);
  });
});
