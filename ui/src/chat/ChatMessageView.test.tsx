import { describe, expect, it, vi } from "vitest";
import { fireEvent, render } from "@testing-library/react";

vi.mock("@/platform/bridge", () => ({ isInsideShell: () => false, invoke: vi.fn() }));
const { ChatMessageView } = await import("./ChatMessageView");
const { chipExtension, chipName, outputPathOf } = await import("./messageLogic");

describe("output-path chips", () => {
  it.each([
    ["", "/tmp/out/result.wav\n", "/tmp/out/result.wav"],
    ["language-path", "/tmp/out/result.wav", "/tmp/out/result.wav"],
    ["language-bash", "/tmp/out/result.wav", null],
    ["", "  \n C:\\out\\a.srt \n\n", "C:\\out\\a.srt"],
    ["", "\\\\server\\share\\x", "\\\\server\\share\\x"],
    ["", "relative/path.txt", null],
    ["", "/a\n/b", null],
    ["", "C:relative", null],
  ])("class %j text %j -> %j", (cls, text, path) => expect(outputPathOf(cls, text)).toBe(path));

  it.each([
    ["/a/result.wav", "result.wav", "wav"],
    ["/a/.bashrc", ".bashrc", undefined],
    ["/a/name.", "name.", undefined],
    ["/a/folder/", "/a/folder/", undefined],
    ["C:\\x\\y.tar.gz", "y.tar.gz", "gz"],
  ])("%s is named %s with extension %s", (path, name, ext) => {
    expect(chipName(path)).toBe(name);
    expect(chipExtension(chipName(path))).toBe(ext);
  });

  it("draws a clickable chip only where the host can open paths", () => {
    const onClick = vi.fn();
    const md = "Done:\n\n```\n/tmp/out/result.wav\n```\n\n```bash\n/tmp/out/result.wav\n```";
    const { container, rerender } = render(
      <ChatMessageView role="assistant" content={md} onOutputPathClick={onClick} />,
    );
    const chips = container.querySelectorAll("[data-chat-output-path]");
    expect(chips).toHaveLength(1);
    expect(chips[0].querySelector("span")?.textContent).toBe("result.wav");
    expect(chips[0].querySelector("[data-extension]")?.getAttribute("data-extension")).toBe("wav");
    fireEvent.click(chips[0]);
    expect(onClick).toHaveBeenCalledWith("/tmp/out/result.wav");
    rerender(<ChatMessageView role="assistant" content={md} />);
    expect(container.querySelectorAll("[data-chat-output-path]")).toHaveLength(0);
  });

  it("shows HTML as text and empties unsafe links", () => {
    const { container } = render(
      <ChatMessageView role="assistant" content={'<b onclick="x">hi</b> [a](javascript:alert(1))'} />,
    );
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain('<b onclick="x">hi</b>');
    expect(container.querySelector("a")?.getAttribute("href")).toBe("");
  });

  it("labels the user's message and shows its text as it was written, markup included", () => {
    const content = '    indented\n\tafter a tab\n\n\n# not a heading <b onclick="x">hi</b> [a](javascript:alert(1))  ';
    const { container } = render(<ChatMessageView role="user" content={content} />);
    expect(container.querySelector("b, a, h1, pre")).toBeNull();
    expect(container.textContent).toBe(`You${content}`);
  });
});
