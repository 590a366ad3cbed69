import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { callService, convertFileSrc } from "@/platform/bridge";
import { AudioViewer } from "./AudioViewer";
import { FileViewer, type FileViewerProps } from "./FileViewer";
import { IMAGE_FAILED_MESSAGE, ImageViewer } from "./ImageViewer";
import { pdfDocumentOptions } from "./pdf";
import { pageCanvasLayout } from "./pdfLayout";
import { useFileMetadata } from "./useFileMetadata";
import { VideoViewer } from "./VideoViewer";
import { viewKindOf } from "./viewKind";
import { wheelZoom, zoomIn, zoomLabel, zoomOut } from "./zoom";

vi.mock("@/platform/bridge", () => ({
  callService: vi.fn(),
  invoke: vi.fn(),
  listen: vi.fn(),
  convertFileSrc: vi.fn((path: string) => `http://files.test${path}`),
}));

describe("the kind of view", () => {
  it.each([
    ["/p/a.png", "editor", null, "image"],
    ["/p/a.png", "message", "Failed", "image"],
    ["/p/clip.mkv", "message", "Failed", "video"],
    ["/p/song.flac", "editor", null, "audio"],
    ["/p/doc.pdf", "message", "x", "pdf"],
    ["/p/notes.md", "message", "File too large to display safely.", "message"],
    ["/p/notes.md", "message", "", "markdown"],
    ["/p/notes.md", "editor", null, "markdown"],
    ["/p/page.mdx", "editor", null, "code"],
    ["/p/report.rmd", "editor", null, "code"],
    ["/p/file.unknownext", "editor", null, "plaintext"],
    ["/p/main.rs", "editor", null, "code"],
    ["/p/main.rs", "placeholder", "x", "placeholder"],
    [null, "message", "Failed", "message"],
    [null, "editor", null, "placeholder"],
  ] as const)("%s in mode %s with message %j shows %s", (file, mode, message, kind) => {
    expect(viewKindOf(file, mode, message)).toBe(kind);
  });
});

describe("zoom", () => {
  it("steps by 1.2 on the buttons and by 0.92 / 1.08 on the wheel, within 0.1 to 8", () => {
    const thrice = zoomIn(zoomIn(zoomIn(1)));
    expect(thrice).toBeCloseTo(1.728, 10);
    expect(zoomLabel(thrice)).toBe("173% · Ctrl or ⌘ + scroll to zoom");
    expect(zoomOut(0.1)).toBe(0.1);
    expect(zoomIn(7.9)).toBe(8);
    expect(wheelZoom(1, 100)).toBeCloseTo(0.92, 10);
    expect(wheelZoom(1, -100)).toBeCloseTo(1.08, 10);
    expect(wheelZoom(8, -1)).toBe(8);
  });

  it("takes Ctrl + wheel from the page, keeps plain wheels, and keeps the factor for the next image", () => {
    const { rerender } = render(<ImageViewer filePath="/p/a.png" />);
    const img = document.querySelector("img")!;
    Object.defineProperties(img, {
      naturalWidth: { value: 200, configurable: true },
      naturalHeight: { value: 100, configurable: true },
    });
    expect(screen.getByTestId("image-zoom-label")).toHaveTextContent("Loading…");
    fireEvent.load(img);
    const area = screen.getByTestId("image-viewer");
    const plain = new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true });
    const ctrl = new WheelEvent("wheel", { deltaY: 100, ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void area.dispatchEvent(plain));
    act(() => void area.dispatchEvent(ctrl));
    expect([plain.defaultPrevented, ctrl.defaultPrevented]).toEqual([false, true]);
    expect(screen.getByTestId("image-zoom-label")).toHaveTextContent("92% · Ctrl or ⌘ + scroll to zoom");
    expect([img.style.width, img.style.height]).toEqual(["184px", "92px"]);

    fireEvent.click(screen.getByRole("button", { name: "Reset zoom" }));
    fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
    rerender(<ImageViewer filePath="/p/b.png" />);
    const next = document.querySelector("img")!;
    Object.defineProperties(next, {
      naturalWidth: { value: 10, configurable: true },
      naturalHeight: { value: 10, configurable: true },
    });
    fireEvent.load(next);
    expect(screen.getByTestId("image-zoom-label")).toHaveTextContent("120%");
  });
});

describe("a damaged or unsupported image", () => {
  it("says so in place of waiting, and the next image loads as usual", () => {
    const { rerender } = render(<ImageViewer filePath="/p/scan.tiff" />);
    fireEvent.error(document.querySelector("img")!);
    expect(screen.getByTestId("image-error")).toHaveTextContent(IMAGE_FAILED_MESSAGE);
    expect(screen.queryByText("Loading…")).toBeNull();
    rerender(<ImageViewer filePath="/p/b.png" />);
    expect(screen.getByTestId("image-zoom-label")).toHaveTextContent("Loading…");
  });
});

describe("media players", () => {
  it("type a source only when the extension is known and say so when no address can be made", () => {
    render(<VideoViewer filePath="/p/clip.mov" />);
    expect(document.querySelector("source")).toHaveAttribute("type", "video/quicktime");
    expect(document.querySelector("video")).toHaveAttribute("preload", "metadata");
    document.body.innerHTML = "";
    render(<VideoViewer filePath="/p/clip.ogm" />);
    expect(document.querySelector("source")?.hasAttribute("type")).toBe(false);

    vi.mocked(convertFileSrc).mockImplementationOnce(() => {
      throw new Error("not running inside the desktop shell");
    });
    render(<AudioViewer filePath="/p/song.mp3" fileName="song.mp3" />);
    expect(screen.getByText("Unable to load audio")).toBeInTheDocument();
  });
});

describe("PDF pages", () => {
  it.each([
    ["ratio 2, a 600 px block", 600, 2, { scale: 1, cssWidth: 600, pixelWidth: 1200, transform: [2, 0, 0, 2, 0, 0] }],
    ["ratio 1", 300, 1, { scale: 0.5, cssWidth: 300, pixelWidth: 300, transform: undefined }],
    [
      "a block with no width",
      0,
      1.5,
      { scale: 1 / 600, cssWidth: 1, pixelWidth: 1, transform: [1.5, 0, 0, 1.5, 0, 0] },
    ],
  ])("%s", (_name, width, ratio, expected) => {
    const layout = pageCanvasLayout(width, { width: 600, height: 800 }, ratio);
    expect({
      scale: layout.scale,
      cssWidth: layout.cssWidth,
      pixelWidth: layout.pixelWidth,
      transform: layout.transform,
    }).toEqual(expected);
    expect(layout.pixelHeight).toBe(Math.floor(layout.cssHeight * (ratio || 1)));
  });

  it("are opened without code generation", () => {
    expect(pdfDocumentOptions("http://files.test/a.pdf")).toMatchObject({ isEvalSupported: false, enableXfa: false });
  });
});

describe("FileViewer", () => {
  const props = (file: string): FileViewerProps => ({
    selectedFile: file,
    fileContent: "# hi",
    viewerMode: "editor",
    onContentChange: () => {},
    onSave: () => {},
    hideHeader: true,
  });

  it("starts every markdown file raw", () => {
    const { rerender } = render(<FileViewer {...props("/p/a.md")} />);
    expect(screen.queryByTestId("markdown-preview")).toBeNull();
    const split = screen.getByRole("tab", { name: "Split" });
    fireEvent.mouseDown(split);
    fireEvent.click(split);
    expect(screen.getByTestId("markdown-preview")).toBeInTheDocument();
    rerender(<FileViewer {...props("/p/b.md")} />);
    expect(screen.queryByTestId("markdown-preview")).toBeNull();
    expect(screen.getByRole("tab", { name: "Raw" })).toHaveAttribute("aria-selected", "true");
  });
});

describe("useFileMetadata", () => {
  it("drops an answer for a path that is no longer asked for", async () => {
    let answer: (v: unknown) => void = () => {};
    vi.mocked(callService).mockImplementation((_s, _op, args) =>
      (args as { path: string }).path === "/p/old"
        ? new Promise((done) => (answer = done))
        : Promise.resolve({ isFile: true, size: 7, mtime: 1000, birthtime: null }),
    );
    const { result, rerender } = renderHook(({ path }) => useFileMetadata(path), { initialProps: { path: "/p/old" } });
    expect(result.current.loading).toBe(true);
    rerender({ path: "/p/new" });
    await act(async () => answer({ isFile: true, size: 99, mtime: null, birthtime: null }));
    expect(result.current.metadata?.size).toBe(7);
    expect(result.current.metadata?.mtime).toEqual(new Date(1000));
  });
});
