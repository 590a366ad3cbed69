import { describe, expect, it } from "vitest";
import { readScopedWithMigration, sanitizeWindowLabel, scopedStorageKey, setWindowStorageScope } from "./scope";

describe("sanitizeWindowLabel", () => {
  it.each([
    ["main", "main"],
    ["win-8c1d2f3a-0b4e-4c5d-9e6f-7a8b9c0d1e2f", "win-8c1d2f3a-0b4e-4c5d-9e6f-7a8b9c0d1e2f"],
    ["  main  ", "main"],
    ["a b/c", "a_b_c"],
    ["", "default"],
    ["   ", "default"],
    ["é😀x", "__x"],
  ])("%j -> %j", (label, scope) => {
    expect(sanitizeWindowLabel(label)).toBe(scope);
  });
});

describe("migration of unscoped keys", () => {
  it("moves the old value under the main window's key, once", () => {
    setWindowStorageScope("main");
    localStorage.setItem("corvane.basisFolder", "  /home/u/p  ");
    const read = () =>
      readScopedWithMigration(
        "corvane.basisFolder",
        (v) => v.trim() !== "",
        (v) => v.trim(),
      );
    expect(read()).toBe("/home/u/p");
    expect(localStorage.getItem("corvane.basisFolder::main")).toBe("/home/u/p");
    expect(localStorage.getItem("corvane.basisFolder")).toBeNull();
  });

  it("keeps a scoped value and leaves the old key alone", () => {
    setWindowStorageScope("main");
    localStorage.setItem(scopedStorageKey("k"), "new");
    localStorage.setItem("k", "old");
    expect(readScopedWithMigration("k")).toBe("new");
    expect(localStorage.getItem("k")).toBe("old");
  });

  it("never reads old keys in other windows", () => {
    setWindowStorageScope("win-1");
    localStorage.setItem("corvane.basisFolder", "/home/u/p");
    expect(readScopedWithMigration("corvane.basisFolder")).toBeNull();
    expect(localStorage.getItem("corvane.basisFolder")).toBe("/home/u/p");
  });
});
