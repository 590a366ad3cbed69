import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import type { Editor } from "@tiptap/react";
import { languageOfPath } from "../fileTypes";
import { blockGrammar, CodeEditor, HIGHLIGHT_TEXT_LIMIT } from "./CodeEditor";
import { HIGHLIGHT_GRAMMARS, highlightGrammarOf } from "./highlighting";
import { lowlight } from "./lowlight";
import { MarkdownView } from "./MarkdownView";
import { PlainTextEditor } from "./PlainTextEditor";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), callService: vi.fn(), listen: vi.fn() }));

describe("highlighting", () => {
  it.each([
    ["App.tsx", "typescript"],
    ["Dockerfile", "bash"],
    ["index.html", "xml"],
    ["Main.scala", "plaintext"],
    ["notes.mdx", "markdown"],
    ["config.toml", "ini"],
    ["BUILD", "python"],
    ["query.kql", "sql"],
    ["run.sh", "bash"],
    ["lib.rs", "rust"],
    ["photo.png", "plaintext"],
    ["README", "plaintext"],
  ])("%s is coloured as %s", (name, grammar) => {
    expect(highlightGrammarOf(languageOfPath(name))).toBe(grammar);
  });

  it("carries a grammar for every name it maps to, and an unknown id stays uncoloured", () => {
    expect([...lowlight.listLanguages()].sort()).toEqual([...HIGHLIGHT_GRAMMARS].sort());
    expect(HIGHLIGHT_GRAMMARS).toHaveLength(32);
    expect(highlightGrammarOf("no-such-id")).toBe("plaintext");
  });

  it("leaves a text too long to colour per keystroke uncoloured", () => {
    expect(blockGrammar("typescript", "x".repeat(HIGHLIGHT_TEXT_LIMIT))).toBe("typescript");
    expect(blockGrammar("typescript", "x".repeat(HIGHLIGHT_TEXT_LIMIT + 1))).toBe("plaintext");
  });
});

/** The editor as a host uses it: the host keeps the text and may switch files or reload. */
function Host({
  initial,
  onChange,
  onSave,
}: {
  initial: Record<string, string>;
  onChange?: (t: string) => void;
  onSave?: () => void;
}) {
  const [files, setFiles] = useState(initial);
  const [path, setPath] = useState(Object.keys(initial)[0]);
  const [key, setKey] = useState(path);
  return (
    <>
      <CodeEditor
        value={files[path]}
        onChange={(text) => {
          setFiles((f) => ({ ...f, [path]: text }));
          onChange?.(text);
        }}
        onSave={onSave ?? (() => {})}
        syncKey={key}
        language={languageOfPath(path)}
      />
      {Object.keys(initial).map((p) => (
        <button key={p} onClick={() => (setPath(p), setKey(p))}>
          open {p}
        </button>
      ))}
      <button onClick={() => setFiles((f) => ({ ...f, [path]: "changed on disk" }))}>reload same key</button>
      <button onClick={() => (setFiles((f) => ({ ...f, [path]: "read again" })), setKey(`${path}#2`))}>
        reload new key
      </button>
    </>
  );
}

const editorText = () => screen.getByTestId("code-editor").textContent;
/** The editor behind its element (the rich-text kit hangs it there). */
const editorOf = (el: HTMLElement) => (el as unknown as { editor: Editor }).editor;

describe("CodeEditor", () => {
  it("reports the whole text after each change and replaces it only for a new sync key", async () => {
    const onChange = vi.fn();
    render(<Host initial={{ "/a.ts": "const a = 1;", "/b.py": "print(1)" }} onChange={onChange} />);
    await screen.findByTestId("code-editor");
    expect(editorText()).toBe("const a = 1;");
    expect(screen.getByTestId("code-editor").querySelector("code")?.className).toContain("language-typescript");

    act(() => void editorOf(screen.getByTestId("code-editor")).commands.insertContentAt(13, " // x"));
    expect(onChange).toHaveBeenLastCalledWith("const a = 1; // x");

    onChange.mockClear();
    fireEvent.click(screen.getByText("open /b.py"));
    expect(editorText()).toBe("print(1)");
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByTestId("code-editor").querySelector("code")?.className).toContain("language-python");

    fireEvent.click(screen.getByText("reload same key"));
    expect(editorText()).toBe("print(1)");
    fireEvent.click(screen.getByText("reload new key"));
    expect(editorText()).toBe("read again");
  });

  it("indents with two spaces on Tab, removes up to two on Shift+Tab, and saves on Ctrl or Cmd + S", async () => {
    const onChange = vi.fn();
    const onSave = vi.fn();
    render(<Host initial={{ "/a.ts": " x" }} onChange={onChange} onSave={onSave} />);
    const pm = await screen.findByTestId("code-editor");
    act(() => void editorOf(pm).commands.setTextSelection(1));
    fireEvent.keyDown(pm, { key: "Tab" });
    expect(onChange).toHaveBeenLastCalledWith("   x");
    fireEvent.keyDown(pm, { key: "Tab", shiftKey: true });
    fireEvent.keyDown(pm, { key: "Tab", shiftKey: true });
    expect(onChange).toHaveBeenLastCalledWith("x");

    const ctrl = fireEvent.keyDown(pm, { key: "s", ctrlKey: true });
    const cmd = fireEvent.keyDown(pm, { key: "s", metaKey: true });
    expect([ctrl, cmd, onSave.mock.calls.length]).toEqual([false, false, 2]);
  });

  it.each([
    ["Arrow Down", [{ key: "ArrowDown" }]],
    ["Enter three times", [{ key: "Enter" }, { key: "Enter" }, { key: "Enter" }]],
    [
      "Shift+Enter and Ctrl+Enter",
      [
        { key: "Enter", shiftKey: true },
        { key: "Enter", ctrlKey: true },
      ],
    ],
    ["Backspace over the whole text", [{ key: "a", ctrlKey: true }, { key: "Backspace" }, { key: "Backspace" }]],
  ])(
    "keeps the caret in the one block after %s at the end, so what is typed belongs to the file",
    async (_name, keys) => {
      const onChange = vi.fn();
      render(<Host initial={{ "/a.ts": "x\n" }} onChange={onChange} />);
      const pm = await screen.findByTestId("code-editor");
      const editor = editorOf(pm);
      act(() => void editor.commands.focus("end"));
      for (const key of keys) fireEvent.keyDown(pm, key);
      act(() => void editor.commands.insertContent("typed"));
      expect(editor.state.doc.childCount).toBe(1);
      expect(editor.state.doc.firstChild?.type.name).toBe("codeBlock");
      expect(onChange.mock.lastCall?.[0]).toMatch(/typed$/);
      expect(onChange.mock.lastCall?.[0]).toBe(editor.state.doc.textContent);
    },
  );

  it("starts empty for an empty file and reports what is typed as the file's text", async () => {
    const onChange = vi.fn();
    render(<Host initial={{ "/empty.ts": "" }} onChange={onChange} />);
    const pm = await screen.findByTestId("code-editor");
    expect(editorText()).toBe("");
    act(() => void editorOf(pm).commands.insertContent("let b;"));
    expect(onChange).toHaveBeenLastCalledWith("let b;");
  });
});

describe("text area editors", () => {
  it.each([
    ["plain text", (p: TextProps) => <PlainTextEditor {...p} />, "plain-text-editor"],
    ["markdown, raw", (p: TextProps) => <MarkdownView {...p} viewMode="raw" />, "markdown-editor"],
    ["markdown, split", (p: TextProps) => <MarkdownView {...p} viewMode="split" />, "markdown-editor"],
  ])("%s: reports every change and saves once per Ctrl or Cmd + S", (_name, make, testId) => {
    const onChange = vi.fn();
    const onSave = vi.fn();
    render(make({ value: "abc", onChange, onSave, syncKey: "/a" }));
    const area = screen.getByTestId(testId);
    fireEvent.change(area, { target: { value: "abcd" } });
    expect(onChange).toHaveBeenCalledWith("abcd");
    expect(fireEvent.keyDown(area, { key: "s", ctrlKey: true })).toBe(false);
    fireEvent.keyDown(area, { key: "S", metaKey: true, shiftKey: true });
    fireEvent.keyDown(area, { key: "s" });
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(area).toHaveAttribute("spellcheck", "false");
  });

  it("shows a reload of the same file", () => {
    const props = { onChange: () => {}, onSave: () => {}, syncKey: "/a.txt" };
    const { rerender } = render(<PlainTextEditor {...props} value="one" />);
    rerender(<PlainTextEditor {...props} value="two" />);
    expect(screen.getByTestId("plain-text-editor")).toHaveValue("two");
  });

  it("keeps the typed text through the parent's answer and shows a text set by the parent", () => {
    const props = { onSave: () => {}, syncKey: "/a.txt" };
    let reported = "";
    const { rerender } = render(<PlainTextEditor {...props} value="one" onChange={(t) => (reported = t)} />);
    const area = screen.getByTestId("plain-text-editor");
    fireEvent.change(area, { target: { value: "one!" } });
    rerender(<PlainTextEditor {...props} value={reported} onChange={() => {}} />);
    expect(area).toHaveValue("one!");
    rerender(<PlainTextEditor {...props} value="one" onChange={() => {}} />);
    expect(area).toHaveValue("one");
  });

  it("previews markdown beside the text with raw HTML as text", () => {
    const value =
      '# Title\n\n<img src=x onerror="window.__hit=1">\n\n[site](https://example.test) [bad](javascript:alert(1))';
    render(<MarkdownView value={value} onChange={() => {}} onSave={() => {}} syncKey="/n.md" viewMode="split" />);
    const preview = screen.getByTestId("markdown-preview");
    expect(preview.querySelector("h1")?.textContent).toBe("Title");
    expect(preview.querySelector("img")).toBeNull();
    expect(preview.textContent).toContain('<img src=x onerror="window.__hit=1">');
    expect([...preview.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(["https://example.test", ""]);
  });
});

interface TextProps {
  value: string;
  onChange: (t: string) => void;
  onSave: () => void;
  syncKey: string;
}
