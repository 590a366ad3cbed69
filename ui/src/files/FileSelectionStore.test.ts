import { describe, expect, it } from "vitest";
import { FileSelectionStore } from "./FileSelectionStore";
import type { FileTreeNode } from "./tree";

const file = (path: string): FileTreeNode => ({
  path,
  name: path.split("/").pop()!,
  isDirectory: false,
  loaded: false,
});
const folder = (path: string, children: FileTreeNode[] | null): FileTreeNode => ({
  path,
  name: path.split("/").pop()!,
  isDirectory: true,
  children: children ?? [],
  loaded: children !== null,
});

// /p: a/ (loaded, shown collapsed: a/1, a/2), b/ (never loaded), 3, 4
const tree = folder("/p", [
  folder("/p/a", [file("/p/a/1"), file("/p/a/2")]),
  folder("/p/b", null),
  file("/p/3"),
  file("/p/4"),
]);

function store(): FileSelectionStore {
  const s = new FileSelectionStore();
  s.setFileTree(tree);
  return s;
}

describe("FileSelectionStore", () => {
  it("orders the files depth first, files of loaded folders included", () => {
    expect(store().getOrderedFilePaths()).toEqual(["/p/a/1", "/p/a/2", "/p/3", "/p/4"]);
    expect(new FileSelectionStore().getOrderedFilePaths()).toEqual([]);
  });

  it("Shift selects the range in tree order across a collapsed loaded folder, from either end", () => {
    const s = store();
    s.selectFile("/p/4");
    s.selectFile("/p/a/2", { shift: true });
    expect(s.selectedFiles).toEqual(["/p/a/2", "/p/3", "/p/4"]);
    expect(s.anchorPath).toBe("/p/4");
    s.selectFile("/p/a/1", { shift: true, ctrl: true, meta: true });
    expect(s.selectedFiles).toEqual(["/p/a/1", "/p/a/2", "/p/3", "/p/4"]);
    expect(s.primaryFile).toBe("/p/4");
    expect(s.isMultiSelect).toBe(true);
  });

  it("Shift with nothing selected selects only the clicked file and anchors it", () => {
    const s = store();
    s.selectFile("/p/3", { shift: true });
    expect([s.selectedFiles, s.anchorPath]).toEqual([["/p/3"], "/p/3"]);
  });

  it("Shift to a file missing from the tree adds it and keeps the anchor", () => {
    const s = store();
    s.selectFile("/p/3");
    s.selectFile("/elsewhere/x", { shift: true });
    expect([s.selectedFiles, s.anchorPath]).toEqual([["/p/3", "/elsewhere/x"], "/p/3"]);
  });

  it("Ctrl on the only selected file empties the selection but keeps the anchor", () => {
    const s = store();
    s.selectFile("/p/3");
    s.selectFile("/p/3", { ctrl: true, meta: true });
    expect([s.selectedFiles, s.anchorPath, s.primaryFile]).toEqual([[], "/p/3", null]);
  });

  it("Ctrl toggles files and anchors the first one when there was no anchor", () => {
    const s = store();
    s.setSelection([]);
    s.selectFile("/p/4", { meta: true });
    s.selectFile("/p/a/1", { ctrl: true });
    expect([s.selectedFiles, s.anchorPath]).toEqual([["/p/4", "/p/a/1"], "/p/4"]);
  });

  it("a folder and files exclude each other", () => {
    const s = store();
    s.setSelection(["/p/3", "/p/4"]);
    s.selectFolder("/p/a");
    expect([s.selectedFiles, s.anchorPath, s.isSelected("/p/a"), s.isSelected("/p/3")]).toEqual([
      [],
      null,
      true,
      false,
    ]);
    s.selectFile("/p/3");
    expect([s.selectedFolderPath, s.isSelected("/p/3")]).toEqual([null, true]);
  });
});
