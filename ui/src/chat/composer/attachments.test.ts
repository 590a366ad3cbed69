import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { filesToAttachments, mimeTypeForName, pastedImage, readTreeDragData } from "./attachments";

beforeEach(() => {
  URL.createObjectURL = vi.fn((f: Blob | MediaSource) => `blob:${(f as File).name}`);
});
afterEach(() => {
  Reflect.deleteProperty(URL, "createObjectURL");
});

describe("mimeTypeForName", () => {
  it.each([
    ["a.JPG", "image/jpeg"],
    ["b.jpeg", "image/jpeg"],
    ["c.tar.svg", "image/svg+xml"],
    ["notes.md", "text/plain"],
    ["doc.pdf", "application/pdf"],
    ["archive.zip", "application/octet-stream"],
    ["README", "application/octet-stream"],
  ])("%s → %s", (name, type) => {
    expect(mimeTypeForName(name)).toBe(type);
  });
});

describe("filesToAttachments", () => {
  it("makes attachments in order, previews images and leaves out unreadable files", async () => {
    const broken = new File(["x"], "gone.txt");
    broken.slice = () => ({ arrayBuffer: () => Promise.reject(new Error("NotReadableError")) }) as unknown as Blob;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const files = [new File(["12345"], "shot.png"), broken, new File(["abc"], "data.csv", { type: "text/csv" })];

    const attachments = await filesToAttachments(files, 1700);

    expect(attachments).toEqual([
      { id: "blob-1700-0", name: "shot.png", path: "shot.png", type: "image/png", size: 5, preview: "blob:shot.png" },
      { id: "blob-1700-2", name: "data.csv", path: "data.csv", type: "text/csv", size: 3 },
    ]);
    expect(error).toHaveBeenCalledWith("Error processing file:", expect.any(Error));
  });
});

describe("pastedImage", () => {
  const item = (type: string, file: File | null = new File(["x"], "clip", { type })) => ({
    type,
    getAsFile: () => file,
  });

  it("takes the first image only and names it after the time and subtype", () => {
    const image = pastedImage([item("text/plain"), item("image/png"), item("image/jpeg")], 42);
    expect(image?.name).toBe("pasted-image-42.png");
    expect(image?.type).toBe("image/png");
  });

  it("is null without an image", () => {
    expect(pastedImage([item("text/html")])).toBeNull();
  });
});

describe("readTreeDragData", () => {
  it.each([
    ['{"path":"/p/src","name":"src","isDirectory":true}', { path: "/p/src", name: "src", isDirectory: true }],
    ['{"path":"/p/a.txt","name":"a.txt"}', { path: "/p/a.txt", name: "a.txt", isDirectory: false }],
    ["not json", null],
    ['{"path":"/p"}', null],
  ])("%s", (json, item) => {
    expect(readTreeDragData(json)).toEqual(item);
  });
});
