import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { callService } from "@/platform/bridge";
import { FileModeStore } from "../FileModeStore";
import { FileSelectionStore } from "../FileSelectionStore";
import { createRootNode, type FileTreeNode } from "../tree";
import { onDiskChange } from "../fileOperations";
import { defaultEditingContext, READ_BYTE_LIMIT, saveFile, TextLoadState } from "./editing";
import { fakeDisk, type FakeDisk } from "./fakeDisk";
import { FileSelectionView } from "./FileSelectionView";

// The panel under the preview has its own tests; here it only shows what it is given.
vi.mock("../panel/FileContentPanel", () => ({
  SelectionContentPanel: ({ children }: { children?: unknown }) => children,
}));
vi.mock("@/platform/bridge", () => ({
  callService: vi.fn(),
  invoke: vi.fn(),
  listen: vi.fn(),
  convertFileSrc: (path: string) => `http://files.test${path}`,
}));

// The code editor measures where its caret is once it has the focus.
beforeAll(() => {
  Range.prototype.getBoundingClientRect ??= () => new DOMRect(0, 0, 0, 0);
  Range.prototype.getClientRects ??= () =>
    ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
});

let disk: FakeDisk;
let store: FileModeStore;
let selection: FileSelectionStore;
let loads: TextLoadState;

beforeEach(() => {
  disk = fakeDisk();
  vi.mocked(callService).mockImplementation(disk.callService as typeof callService);
  store = new FileModeStore();
  selection = new FileSelectionStore();
  loads = new TextLoadState();
});

const view = () => render(<FileSelectionView store={store} selection={selection} loads={loads} />);

function pick(path: string) {
  selection.setSelection([path]);
  store.showFile(path);
}

/** Shows a file holding `text` and opens the editor dialog from its card, which has the focus. */
async function openFromCard(path: string, text: string): Promise<HTMLElement> {
  disk.put(path, text);
  pick(path);
  view();
  await waitFor(() => expect(store.savedContent).toBe(text));
  const card = screen.getByTestId("preview-card");
  card.focus();
  fireEvent.click(card);
  await screen.findByTestId("file-editor-dialog");
  return card;
}

/** The grid's scrolling box as the program lays it out: 718 × 440 px inside the 720 × 480 box. */
function gridLaidOut() {
  const size = (name: "clientWidth" | "clientHeight", px: number) =>
    vi.spyOn(HTMLElement.prototype, name, "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === "selection-grid-body" ? px : 0;
    });
  size("clientWidth", 718);
  size("clientHeight", 440);
}

const builtCards = () => screen.getAllByTestId("file-grid-card").map((card) => card.getAttribute("data-path"));

function scrollGridTo(top: number) {
  const body = screen.getByTestId("selection-grid-body");
  body.scrollTop = top;
  fireEvent.scroll(body);
}

describe("FileSelectionView", () => {
  it("asks for a selection when nothing is selected", () => {
    view();
    expect(screen.getByText("Select a file or folder to view")).toBeInTheDocument();
  });

  it("shows a folder's first 20 entries and the count of the rest, and several files without a cap", () => {
    gridLaidOut();
    const root: FileTreeNode = createRootNode("/p");
    root.children = Array.from({ length: 25 }, (_, i) => ({
      path: `/p/f${i}.txt`,
      name: `f${i}.txt`,
      isDirectory: i === 0,
      loaded: false,
    }));
    root.loaded = true;
    store.setFileTree(root);
    selection.selectFolder("/p");
    const { unmount } = view();
    expect(screen.getByTestId("selection-grid-header")).toHaveTextContent("25 items");
    const seen = new Set(builtCards());
    scrollGridTo(1e6);
    for (const path of builtCards()) seen.add(path);
    expect(seen.size).toBe(20);
    expect(screen.getByTestId("selection-grid-more")).toHaveTextContent("+ 5 more");
    scrollGridTo(0);
    fireEvent.click(screen.getAllByTestId("file-grid-card")[0]);
    expect(selection.selectedFolderPath).toBe("/p/f0.txt");
    unmount();

    selection.setSelection(["/p/a.txt", "/p/b.png", "/p/c.mp3", "/p/d.md"]);
    view();
    expect(screen.getByTestId("selection-grid-header")).toHaveTextContent("4 files selected");
    expect(screen.getAllByTestId("file-grid-card")).toHaveLength(4);
  });

  it("builds only the cards in view of a selection of thousands of files, and the others on scrolling", () => {
    gridLaidOut();
    const paths = Array.from({ length: 5000 }, (_, i) => `/p/f${i}.txt`);
    selection.setSelection(paths);
    view();
    expect(screen.getByTestId("selection-grid-header")).toHaveTextContent("5000 files selected");
    // Three columns in the 720 px box, three rows in view, two more below.
    expect(builtCards()).toEqual(paths.slice(0, 15));
    scrollGridTo(204 * 1600);
    expect(builtCards()).toContain("/p/f4800.txt");
    expect(builtCards().length).toBeLessThanOrEqual(24);
  });

  it("previews the selected text file with its size and opens the editor dialog from the card", async () => {
    disk.put("/p/notes.md", "# Notes\nline two");
    pick("/p/notes.md");
    view();
    await waitFor(() => expect(screen.getByTestId("text-preview")).toHaveTextContent("# Notes line two"));
    await waitFor(() => expect(screen.getByTestId("preview-size")).toHaveTextContent("16 Bytes"));

    fireEvent.click(screen.getByTestId("preview-card"));
    await screen.findByTestId("file-editor-dialog");
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    fireEvent.change(screen.getByTestId("markdown-editor"), { target: { value: "# Notes\nedited" } });
    expect(screen.getByRole("button", { name: "Save" })).toBeInTheDocument();

    fireEvent.click(screen.getByLabelText("Close file editor"));
    expect(screen.queryByTestId("file-editor-dialog")).toBeNull();
    fireEvent.keyDown(screen.getByTestId("preview-card"), { key: "Enter" });
    await screen.findByTestId("file-editor-dialog");
    expect(screen.getByTestId("markdown-editor")).toHaveValue("# Notes\nedited");

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(disk.text("/p/notes.md")).toBe("# Notes\nedited"));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Save" })).toBeNull());
  });

  it("shows the size the file has on disk after it changed there, and after a save", async () => {
    disk.put("/p/notes.md", "old\n");
    pick("/p/notes.md");
    view();
    await waitFor(() => expect(screen.getByTestId("preview-size")).toHaveTextContent("4 Bytes"));

    disk.put("/p/notes.md", "x".repeat(100) + "\n");
    await onDiskChange(store, selection);
    await waitFor(() => expect(screen.getByTestId("preview-size")).toHaveTextContent("101 Bytes"));

    // The disk watch is not what tells of a save made here.
    await waitFor(() => expect(loads.text).toBe(store.savedContent));
    store.setFileContent("saved");
    await saveFile({ ...defaultEditingContext(), store, selection, loads });
    await waitFor(() => expect(screen.getByTestId("preview-size")).toHaveTextContent("5 Bytes"));
  });

  it("shows a placeholder for a text too large to preview, no text facts, and opens the dialog on the reason", async () => {
    disk.put("/p/big.txt", "x");
    disk.sizes.set("/p/big.txt", READ_BYTE_LIMIT + 1);
    pick("/p/big.txt");
    view();
    await waitFor(() => expect(screen.getByTestId("preview-card")).toHaveTextContent("[File too large to preview]"));
    expect(store.viewerMessage).toBe("File too large to display safely.");
    fireEvent.click(screen.getByTestId("preview-card"));
    const dialog = await screen.findByTestId("file-editor-dialog");
    expect(dialog).toHaveTextContent("File too large to display safely.");
    fireEvent.click(screen.getByLabelText("Close file editor"));

    fireEvent.click(screen.getByRole("button", { name: "File information" }));
    const info = await screen.findByTestId("file-information");
    expect(info).toHaveTextContent("File Information");
    expect(info.querySelector('[data-row="Lines"]')).toBeNull();
    expect(info.querySelector('[data-row="Format"]')).toHaveTextContent("plaintext");
  });

  it.each([
    ["without edits, closes without asking", false, [], false, "# A"],
    ["with edits the user keeps, stays open", true, [false], true, "# A edited"],
    ["with edits the user drops, closes on the file's text", true, [true], false, "# A"],
  ])("takes the focus when opened; Escape %s", async (_name, edit, answers, staysOpen, text) => {
    disk.put("/p/a.md", "# A");
    pick("/p/a.md");
    view();
    await waitFor(() => expect(store.savedContent).toBe("# A"));
    fireEvent.click(screen.getByTestId("preview-card"));
    const dialog = await screen.findByRole("dialog", { name: "a.md" });
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    if (edit) fireEvent.change(screen.getByTestId("markdown-editor"), { target: { value: "# A edited" } });
    disk.answers.push(...answers);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(disk.calls.filter((c) => c.service === "dialog")).toHaveLength(answers.length));
    await waitFor(() => expect(screen.queryByTestId("file-editor-dialog") !== null).toBe(staysOpen));
    expect(store.fileContent).toBe(text);
    expect(disk.text("/p/a.md")).toBe("# A");
  });

  it.each([
    ["/p/a.txt", "plain-text-editor"],
    ["/p/a.md", "markdown-editor"],
    ["/p/a.py", "code-editor"],
  ])(
    "opens %s with the keyboard in its text, and gives the focus back to the card on closing",
    async (path, editor) => {
      const card = await openFromCard(path, "a");
      await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId(editor)));
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      await waitFor(() => expect(document.activeElement).toBe(card));
    },
  );

  it("saves on Ctrl+S after a switch to Split, with the same text area kept", async () => {
    await openFromCard("/p/a.md", "# A");
    const area = screen.getByTestId("markdown-editor");
    fireEvent.change(area, { target: { value: "# B" } });
    const split = screen.getByRole("tab", { name: "Split" });
    fireEvent.mouseDown(split);
    split.focus();
    await screen.findByTestId("markdown-preview");
    expect(screen.getByTestId("markdown-editor")).toBe(area);
    fireEvent.keyDown(split, { key: "s", ctrlKey: true });
    await waitFor(() => expect(disk.text("/p/a.md")).toBe("# B"));
  });

  it("gives the focus back to the text when the question over a changed file is cancelled", async () => {
    await openFromCard("/p/a.txt", "a");
    const area = screen.getByTestId("plain-text-editor");
    await waitFor(() => expect(document.activeElement).toBe(area));
    fireEvent.change(area, { target: { value: "mine" } });
    disk.put("/p/a.txt", "theirs");
    fireEvent.keyDown(area, { key: "s", ctrlKey: true });
    const question = await screen.findByTestId("overwrite-dialog");
    fireEvent.click(within(question).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("overwrite-dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(area));
    expect(disk.text("/p/a.txt")).toBe("theirs");
  });

  it("counts lines and characters of a loaded text file in its details", async () => {
    disk.put("/p/a.ts", "let a = 1;\nlet b = 2;\n");
    pick("/p/a.ts");
    view();
    await waitFor(() => expect(store.savedContent).not.toBe(""));
    fireEvent.click(screen.getByRole("button", { name: "File information" }));
    const info = await screen.findByTestId("file-information");
    expect(info.querySelector('[data-row="Lines"]')).toHaveTextContent("3");
    expect(info.querySelector('[data-row="Characters"]')).toHaveTextContent("22");
  });
});
