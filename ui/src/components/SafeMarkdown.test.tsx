import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";

const invoke = vi.fn((..._args: unknown[]) => Promise.resolve(null as unknown));
vi.mock("@/platform/bridge", () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  isInsideShell: () => true,
  localFileBase: () => "http://127.0.0.1:4100/tok",
}));
const toast = vi.fn();
vi.mock("@/window/toast/use-toast", () => ({ toast: (...args: unknown[]) => toast(...args) }));
const { SafeMarkdown } = await import("./SafeMarkdown");

describe("SafeMarkdown", () => {
  it("shows raw HTML as text and runs none of it", () => {
    const { container } = render(
      <SafeMarkdown>{'# T\n\n<script>window.__x=1</script>\n\n<img src=x onerror="window.__x=2">'}</SafeMarkdown>,
    );
    expect(container.querySelector("script, img")).toBeNull();
    expect(container.textContent).toContain("<script>window.__x=1</script>");
    expect(container.textContent).toContain('<img src=x onerror="window.__x=2">');
  });

  it.each([
    ["https://example.test/a", "https://example.test/a"],
    ["MAILTO:a@b.c", "MAILTO:a@b.c"],
    ["#/models-mode", "#/models-mode"],
    ["docs/a:b", "docs/a:b"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["data:text/html,hi", ""],
    ["file:///etc/passwd", ""],
  ])("keeps the address %s as %j", (href, kept) => {
    render(<SafeMarkdown>{`[link](${href})`}</SafeMarkdown>);
    expect(screen.getByText("link").getAttribute("href")).toBe(kept);
  });

  it("opens web links with the desktop and reports a failure; the page stays", async () => {
    const onLinkError = vi.fn();
    invoke.mockRejectedValueOnce("no opener");
    render(<SafeMarkdown onLinkError={onLinkError}>{"[web](https://example.test/) [bad](javascript:x)"}</SafeMarkdown>);
    const web = new MouseEvent("click", { bubbles: true, cancelable: true });
    screen.getByText("web").dispatchEvent(web);
    expect(web.defaultPrevented).toBe(true);
    expect(invoke).toHaveBeenCalledWith("open_external_url", { url: "https://example.test/" });
    await waitFor(() => expect(onLinkError).toHaveBeenCalledWith("https://example.test/", "no opener"));
    invoke.mockClear();
    expect(fireEvent.click(screen.getByText("bad"))).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    ["https://tracker.example/pixel.gif", false],
    ["http://192.168.1.1/reboot", false],
    ["//elsewhere.example/x.png", false],
    ["http://127.0.0.1:4100/tok/home/u/a.png", true],
    ["http://127.0.0.1:4100/other/a.png", false],
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["docs/shot.png", true],
  ])("draws the image %s only when it loads nothing from outside: %s", (src, drawn) => {
    const { container } = render(<SafeMarkdown>{`![the chart](${src})`}</SafeMarkdown>);
    const img = container.querySelector("img");
    if (drawn) {
      expect(img?.getAttribute("src")).toBe(src);
    } else {
      expect(img).toBeNull();
      const link = screen.getByText("[the chart]");
      expect(link.tagName).toBe("A");
    }
  });

  it("keeps a fragment link from moving the window", () => {
    render(<SafeMarkdown>{"[up](#install) [route](#/models-mode)"}</SafeMarkdown>);
    expect(fireEvent.click(screen.getByText("up"))).toBe(false);
    expect(fireEvent.click(screen.getByText("route"))).toBe(true);
  });

  it("says so in a toast when no one else reports a link that cannot be opened", async () => {
    invoke.mockRejectedValueOnce("no opener");
    render(<SafeMarkdown>{"[web](https://example.test/)"}</SafeMarkdown>);
    fireEvent.click(screen.getByText("web"));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith({
        variant: "destructive",
        title: "Could not open link",
        description: "no opener",
      }),
    );
  });

  // A growing text is drawn block by block; whatever the pieces it grew by, it ends up drawn as
  // the whole text is.
  it.each([
    ["paragraphs", "One two.\n\nThree *four*\nfive.\n\n\nSix."],
    ["a loose list and a tight one", "- a\n\n- b\n\n  more of b\n- c\n\nafter\n\n1. x\n2. y\n\n3. z\n"],
    ["a fence with blank lines", "Text\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nend"],
    ["an unclosed fence", "Before\n\n```\nline\n\nline"],
    ["setext headings and a rule", "Title\n=====\n\npara\n---\n\n***\n\n> quote\n>\n> more\n\nlazy"],
    ["indented code and raw html", "p\n\n    code\n\n    more code\n\n<div>\nhtml\n</div>\n\nq"],
    ["a reference defined later", "See [the docs][d].\n\nMore.\n\n[d]: https://example.test/docs"],
    ["paths in code", "Made `notes.md`.\n\n```path\n/tmp/a b.txt\n```\n"],
    ["a comment across blank lines, a lazy quote", "<!--\n\nnote\n-->\n\n> a\nb\n\npara\n1. x\n\n10. y\n- z"],
  ])("draws a growing text as the whole: %s", (_, text) => {
    const whole = render(<SafeMarkdown>{text}</SafeMarkdown>).container.innerHTML;
    // Parts of single blocks, of a few blocks, and none.
    for (const partChars of [1, 16, undefined]) {
      for (const step of [1, 3, 7]) {
        const grown = (t: string) => (
          <SafeMarkdown growing partChars={partChars}>
            {t}
          </SafeMarkdown>
        );
        const { container, rerender, unmount } = render(grown(""));
        for (let end = step; end < text.length; end += step) rerender(grown(text.slice(0, end)));
        rerender(grown(text));
        // The same blocks; only the mark that lets the browser skip the ones out of view differs.
        expect(container.innerHTML.replace(' data-drawn-growing=""', "")).toBe(whole);
        rerender(<SafeMarkdown>{text}</SafeMarkdown>);
        expect(container.innerHTML.replace(' data-drawn-growing=""', "")).toBe(whole);
        unmount();
      }
    }
  });
});
