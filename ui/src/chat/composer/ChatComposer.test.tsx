import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import type { Editor } from "@tiptap/react";
import { ChatComposer, NO_CHAT_SERVER_TEXT, type ChatComposerProps } from "./ChatComposer";
import type { ComposerAttachment } from "./types";

beforeAll(() => {
  document.elementFromPoint ??= () => null;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect(0, 0, 0, 0);
  Range.prototype.getClientRects ??= () =>
    ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
});
beforeEach(() => {
  URL.createObjectURL = vi.fn(() => "blob:preview");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  Reflect.deleteProperty(URL, "createObjectURL");
  Reflect.deleteProperty(URL, "revokeObjectURL");
});

type HostProps = Partial<ChatComposerProps> & { initialFiles?: ComposerAttachment[] };

function setup(props: HostProps = {}) {
  const onSend = vi.fn();
  const state: { value: string; files: ComposerAttachment[] } = { value: "", files: props.initialFiles ?? [] };
  function Host() {
    const [value, setValue] = useState("");
    const [files, setFiles] = useState(state.files);
    state.value = value;
    state.files = files;
    return (
      <ChatComposer
        value={value}
        onChange={setValue}
        files={files}
        onFilesChange={setFiles}
        onSend={onSend}
        chatServerConfigured
        mentionItems={[{ name: "Whisper", value: "whisper" }]}
        {...props}
      />
    );
  }
  const view = render(<Host />);
  const dom = view.container.querySelector<HTMLElement>(".ProseMirror");
  const editor = (dom as (HTMLElement & { editor?: Editor }) | null)?.editor;
  const type = (text: string) => act(() => void editor!.chain().focus().insertContent(text).run());
  const key = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(dom!, { key, ...init });
  const frame = screen.getByTestId("composer-frame");
  return { ...view, state, onSend, editor, dom, type, key, frame };
}

function dataTransfer(data: Record<string, string>, files: File[] = []) {
  return { types: Object.keys(data), getData: (t: string) => data[t] ?? "", files, dropEffect: "none" };
}

const attachment: ComposerAttachment = {
  id: "blob-1-0",
  name: "a.pdf",
  path: "a.pdf",
  type: "application/pdf",
  size: 2048,
};

describe("ChatComposer keyboard", () => {
  it("sends on Enter without ever inserting a line break", async () => {
    const { type, key, onSend, state, editor } = setup();
    key("Enter");
    expect(onSend).not.toHaveBeenCalled();
    await type("  ");
    key("Enter", { ctrlKey: true });
    expect(onSend).not.toHaveBeenCalled();
    await type("hi");
    key("Enter");
    expect(onSend).toHaveBeenCalledTimes(1);
    // The blanks typed before the text are the person's and stay.
    expect(state.value).toBe("  hi");
    expect(editor!.getJSON().content).toHaveLength(1);
  });

  it("sends an attachment alone", () => {
    const { key, onSend } = setup({ initialFiles: [attachment] });
    key("Enter");
    expect(onSend).toHaveBeenCalledTimes(1);
  });

  it("puts a Shift+Enter line break into the message text", async () => {
    const { type, key, onSend, state } = setup();
    await type("first");
    key("Enter", { shiftKey: true });
    await type("second");
    expect(onSend).not.toHaveBeenCalled();
    expect(state.value).toBe("first\nsecond");
  });

  it("picks from the open list on Enter instead of sending", async () => {
    const { type, key, onSend, state } = setup();
    await type("@wh");
    await waitFor(() => expect(screen.getByRole("option")).toBeTruthy());
    key("Enter");
    expect(onSend).not.toHaveBeenCalled();
    // The picked chip and the blank the picker puts after it.
    await waitFor(() => expect(state.value).toBe("whisper "));
  });
});

describe("ChatComposer drops", () => {
  it.each([
    [
      "a folder",
      { path: "/p/src", name: "src", isDirectory: true },
      '{"type":"folder","path":"/p/src","name":"src","isDirectory":true}',
    ],
    [
      "a file",
      { path: "/p/a.txt", name: "a.txt", isDirectory: false },
      '{"type":"file","path":"/p/a.txt","name":"a.txt"}',
    ],
  ])("of %s from the tree insert its token", async (_name, item, token) => {
    const { frame, state, dom } = setup();
    const stray = new File(["x"], "ignored.txt");
    fireEvent.drop(frame, {
      dataTransfer: dataTransfer({ "application/x-corvane-file": JSON.stringify(item) }, [stray]),
    });
    await waitFor(() => expect(state.value).toBe(token));
    expect(dom!.textContent).toBe(`@${item.name}`);
    expect(state.files).toEqual([]);
  });

  it("of two outside files add two attachments and two name-only chips", async () => {
    const { frame, state } = setup();
    const files = [new File(["1234"], "one.png", { type: "image/png" }), new File(["12"], "two.txt")];
    fireEvent.drop(frame, { dataTransfer: dataTransfer({}, files) });
    await waitFor(() =>
      expect(state.files.map((f) => [f.name, f.type, f.size])).toEqual([
        ["one.png", "image/png", 4],
        ["two.txt", "text/plain", 2],
      ]),
    );
    await waitFor(() => expect(state.value).toBe('{"type":"file","name":"one.png"}\n{"type":"file","name":"two.txt"}'));
    expect(screen.getByText("two.txt")).toBeTruthy();
    expect(screen.getByText("2 Bytes")).toBeTruthy();
  });

  it.each([
    ["unreadable tree data", {}, dataTransfer({ "application/x-corvane-file": "{oops" })],
    ["anything while streaming", { streaming: true }, dataTransfer({}, [new File(["1"], "a.txt")])],
  ])("ignore %s", async (_name, props, data) => {
    const { frame, state } = setup(props);
    fireEvent.drop(frame, { dataTransfer: data });
    await new Promise((r) => setTimeout(r, 10));
    expect(state.value).toBe("");
    expect(state.files).toEqual([]);
  });
});

describe("ChatComposer paste", () => {
  it("attaches only the first of two pasted images", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1234);
    const { dom, state } = setup();
    const image = (type: string) => ({ kind: "file", type, getAsFile: () => new File(["img"], "clip", { type }) });
    const pasted = fireEvent.paste(dom!, {
      clipboardData: { items: [image("image/png"), image("image/jpeg")], types: ["Files"] },
    });
    expect(pasted).toBe(false);
    await waitFor(() => expect(state.files).toHaveLength(1));
    expect(state.files[0]).toMatchObject({
      id: "blob-1234-0",
      name: "pasted-image-1234.png",
      type: "image/png",
      preview: "blob:preview",
    });
  });
});

describe("ChatComposer controls", () => {
  it("tells when no chat server is configured and sends nothing", () => {
    const { dom, onSend } = setup({ chatServerConfigured: false, initialFiles: [attachment] });
    expect(screen.getByText(NO_CHAT_SERVER_TEXT)).toBeTruthy();
    expect(dom).toBeNull();
    const send = screen.getByRole("button", { name: "Send" });
    expect(send).toBeDisabled();
    fireEvent.click(send);
    expect(onSend).not.toHaveBeenCalled();
  });

  it("offers stop while streaming and shows the context size only when given", () => {
    const onStop = vi.fn();
    setup({ streaming: true, onStop, roomTokenCount: 1_500, chatServerHost: "chat.example.org:8443" });
    fireEvent.click(screen.getByRole("button", { name: "Stop generating" }));
    expect(onStop).toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    expect(screen.getByText("2K")).toBeTruthy();
    expect(screen.getByText("Chat server: chat.example.org:8443")).toBeTruthy();
  });

  it("shows no context size while there is nothing to count", () => {
    setup({ roomTokenCount: 0 });
    expect(screen.queryByText("0")).toBeNull();
  });

  it("removes an attachment and revokes its preview", () => {
    const shot = { ...attachment, id: "blob-1-1", name: "s.png", type: "image/png", preview: "blob:s" };
    const { state } = setup({ initialFiles: [attachment, shot] });
    fireEvent.click(screen.getByRole("button", { name: "Remove s.png" }));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:s");
    expect(state.files).toEqual([attachment]);
  });
});
