import { beforeAll, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef } from "react";
import type { Editor } from "@tiptap/react";
import { MentionTextArea, type MentionTextAreaHandle } from "./MentionTextArea";

// ProseMirror measures ranges and hit-tests points, which jsdom does not do.
beforeAll(() => {
  document.elementFromPoint ??= () => null;
  const rect = () => new DOMRect(0, 0, 0, 0);
  Range.prototype.getBoundingClientRect ??= rect;
  Range.prototype.getClientRects ??= () =>
    ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
});

const items = [
  { name: "Whisper", value: "whisper", icon: "cpu", description: "Speech to text" },
  { name: "FFmpeg", value: "ffmpeg", icon: "wrench" },
  { name: "OCR", value: "ocr" },
];

function setup(props: Partial<Parameters<typeof MentionTextArea>[0]> = {}) {
  const onChange = vi.fn();
  const ref = createRef<MentionTextAreaHandle>();
  const view = render(<MentionTextArea ref={ref} value="" onChange={onChange} mentionItems={items} {...props} />);
  const editor = ref.current!.getEditor() as Editor;
  const type = (text: string) => act(() => void editor.chain().focus().insertContent(text).run());
  const key = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(editor.view.dom, { key, ...init });
  const lastText = () => onChange.mock.lastCall?.[0];
  return { ...view, ref, editor, onChange, type, key, lastText };
}

const list = () => document.querySelector<HTMLElement>("[data-mention-picker]");
const options = () => screen.queryAllByRole("option").map((o) => o.textContent);
const selected = () =>
  screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.textContent;

describe("MentionTextArea picker", () => {
  it.each([
    ["at the start", "@", true],
    ["after a space", "ask @", true],
    ["right after a letter", "mail@", false],
  ])("opens %s: %s", async (_name, text, opens) => {
    const { type } = setup();
    await type(text);
    if (opens) await waitFor(() => expect(options()).toHaveLength(3));
    else {
      await new Promise((r) => setTimeout(r, 0));
      expect(list()).toBeNull();
    }
  });

  it("filters by the query and says when nothing matches", async () => {
    const { type } = setup();
    await type("@MP");
    await waitFor(() => expect(options()).toEqual(["FFmpeg"]));
    await type("x");
    await waitFor(() => expect(list()?.textContent).toBe("No items found"));
  });

  it("wraps the selection, picks with Enter and leaves a chip and a space", async () => {
    const { type, key, lastText, editor } = setup();
    await type("ask @");
    await waitFor(() => expect(selected()).toContain("Whisper"));
    key("ArrowUp");
    expect(selected()).toBe("OCR");
    key("ArrowDown");
    expect(selected()).toContain("Whisper");
    key("Enter");
    await waitFor(() => expect(list()).toBeNull());
    expect(editor.view.dom.querySelector('[data-type="mention"]')?.textContent).toBe("@Whisper");
    await type("now");
    expect(lastText()).toBe("ask whisper now");
  });

  it.each([
    ["Escape", (s: ReturnType<typeof setup>) => s.key("Escape")],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
  ])("closes on %s", async (_name, close) => {
    const s = setup();
    await s.type("@");
    await waitFor(() => expect(list()).not.toBeNull());
    act(() => close(s));
    await waitFor(() => expect(list()).toBeNull());
  });
});

describe("MentionTextArea text", () => {
  it("rebuilds from a new value while unfocused, with tokens as chips", () => {
    const { rerender, editor } = setup();
    const token = '{"type":"file","path":"/p/a.txt","name":"a.txt"}';
    rerender(<MentionTextArea value={`see ${token}`} onChange={vi.fn()} mentionItems={items} />);
    expect(editor.view.dom.textContent).toBe("see @a.txt");
    rerender(<MentionTextArea value="" onChange={vi.fn()} mentionItems={items} />);
    expect(editor.isEmpty).toBe(true);
  });

  it("appends inserted chips on a line of their own after a tick", async () => {
    const { ref, type, lastText } = setup();
    await type("hello");
    act(() => ref.current!.insertMention('{"type":"file","name":"a.png"}', "a.png"));
    expect(lastText()).toBe("hello");
    await waitFor(() => expect(lastText()).toBe('hello\n{"type":"file","name":"a.png"}'));
  });

  it("keeps the line breaks of pasted text, blank lines too, and of pasted paragraphs", async () => {
    const { editor, lastText, type } = setup();
    const paste = (types: Record<string, string>) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", {
        value: { types: Object.keys(types), files: [], getData: (t: string) => types[t] ?? "" },
      });
      act(() => void editor.view.dom.dispatchEvent(event));
    };
    paste({ "text/plain": "first line\r\nsecond line\n\nfourth line" });
    expect(lastText()).toBe("first line\nsecond line\n\nfourth line");
    act(() => void editor.commands.clearContent(true));
    await type("one ");
    paste({ "text/html": "<p>two</p><p>three</p>", "text/plain": "two\nthree" });
    expect(lastText()).toBe("one two\nthree");
  });
});

describe("MentionTextArea asking for the keyboard", () => {
  it.each([
    ["takes it when nothing else took it meanwhile", false, true],
    ["leaves it where the person put it before the box was ready", true, false],
  ])("%s", async (_name, moved, takes) => {
    const other = document.body.appendChild(document.createElement("textarea"));
    try {
      const { editor } = setup({ autoFocus: true });
      if (moved) other.focus();
      await waitFor(() => expect(editor.isInitialized).toBe(true));
      expect(editor.view.dom.contains(document.activeElement)).toBe(takes);
      expect(document.activeElement === other).toBe(moved);
    } finally {
      other.remove();
    }
  });
});
