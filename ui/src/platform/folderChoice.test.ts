import { describe, expect, it } from "vitest";
import { chosenFolder } from "./folderChoice";

describe("folder dialog", () => {
  it("folder answers", () => {
    expect(chosenFolder(null)).toBeNull();
    expect(chosenFolder(["/a/b/", "/c"])).toBe("/a/b");
    expect(chosenFolder("")).toBeNull();
    expect(chosenFolder("/")).toBe("");
  });
});
