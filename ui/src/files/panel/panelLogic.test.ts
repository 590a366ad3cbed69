import { describe, expect, it } from "vitest";
import { FileModeStore } from "../FileModeStore";
import { FileSelectionStore } from "../FileSelectionStore";
import type { FileTreeNode } from "../tree";
import {
  chatPanelTitle,
  chatPlaceholder,
  firstChatMessage,
  openChatSidePanel,
  pathExtensions,
  runFailure,
  runInputs,
} from "./panelLogic";

const entry = (path: string, isDirectory = false): FileTreeNode => ({
  path,
  name: path.split("/").pop()!,
  isDirectory,
  loaded: false,
  ...(isDirectory ? { children: [] } : {}),
});

describe("the files a selection stands for", () => {
  it.each([
    [
      "a folder: its files in listing order, sub-folders left out",
      { folder: "/p/a", folderEntries: [entry("/p/a/sub", true), entry("/p/a/b.wav"), entry("/p/a/a.wav")] },
      {
        fileForRun: "/p/a/b.wav",
        filesForRunEffective: ["/p/a/b.wav", "/p/a/a.wav"],
        filePathsForModelFilter: ["/p/a/b.wav", "/p/a/a.wav"],
      },
    ],
    [
      "a folder holding only folders",
      { folder: "/p/a", folderEntries: [entry("/p/a/sub", true)] },
      { fileForRun: null, filesForRunEffective: [], filePathsForModelFilter: [] },
    ],
    [
      "several files: all of them, the last picked first for the run",
      { selectedFiles: ["/p/1.wav", "/p/2.mp3"], primaryFile: "/p/2.mp3", selectedFile: "/p/2.mp3" },
      {
        fileForRun: "/p/2.mp3",
        filesForRunEffective: ["/p/1.wav", "/p/2.mp3"],
        filePathsForModelFilter: ["/p/1.wav", "/p/2.mp3"],
      },
    ],
    [
      "one file",
      { selectedFiles: ["/p/1.wav"], primaryFile: "/p/1.wav", selectedFile: "/p/1.wav" },
      { fileForRun: "/p/1.wav", filesForRunEffective: ["/p/1.wav"], filePathsForModelFilter: ["/p/1.wav"] },
    ],
    ["nothing", {}, { fileForRun: null, filesForRunEffective: [], filePathsForModelFilter: [] }],
  ])("%s", (_name, given, expected) => {
    expect(
      runInputs({
        folder: null,
        folderEntries: [],
        selectedFiles: [],
        primaryFile: null,
        selectedFile: null,
        ...given,
      }),
    ).toEqual(expected);
  });

  it("lists each extension once, lower-cased", () => {
    expect(pathExtensions(["/p/A.WAV", "/p/b.wav", "/p/Makefile", "/p/c.tar.gz", "/p/d."])).toEqual(["wav", "gz"]);
  });
});

describe("the first chat message", () => {
  it.each([
    ["a folder, even with files selected", "  What is here?  ", "/p/a", ["/p/x.md"], "What is here?\n\n```\n/p/a\n```"],
    ["several files", "Compare", null, ["/p/1.md", "/p/2.md"], "Compare\n\n```\n/p/1.md\n```\n\n```\n/p/2.md\n```"],
    ["nothing selected", "Hi", null, [], "Hi"],
  ])("%s", (_name, text, folder, files, message) => {
    expect(firstChatMessage(text, folder, files)).toBe(message);
  });

  it.each([
    [null, ["/p/1.md", "/p/2.md"], "2 files"],
    ["/p/2.md", ["/p/1.md", "/p/2.md"], "2 files"],
    ["/p/dir/notes.md", ["/p/dir/notes.md"], "notes.md"],
    [null, [], "Chat"],
  ])("titles the side panel for %s %j as %s", (file, files, title) => {
    expect(chatPanelTitle(file, files)).toBe(title);
  });

  it.each<[string, string | null, string[], string]>([
    ["one file", "/p/dir/notes.md", ["/p/dir/notes.md"], "notes.md"],
    ["several files", "/p/2.md", ["/p/1.md", "/p/2.md"], "2 files"],
    ["nothing", null, [], "Chat"],
  ])("openChatSidePanel opens the side panel about %s with the first message to send", (_n, file, files, title) => {
    const store = new FileModeStore();
    const selection = new FileSelectionStore();
    if (file !== null) store.showFile(file);
    selection.setSelection(files);
    openChatSidePanel("s-1", "Summarise", store, selection);
    expect(store.chatSidePanel).toEqual({ sessionId: "s-1", title, pendingContent: "Summarise" });
    expect(store.chatSidePanelOpen).toBe(true);
  });

  it.each([
    [true, 3, "Ask about this folder..."],
    [false, 2, "Ask about the selected file(s)..."],
    [false, 0, "Ask about this file..."],
  ])("placeholder for folder=%s files=%i", (folder, count, text) => {
    expect(chatPlaceholder(folder, count)).toBe(text);
  });
});

describe("a failed run start", () => {
  it.each([
    [new Error("RUNTIME_DEP_REQUIRED:ffmpeg-static"), { depId: "ffmpeg-static" }],
    ["TTS_REQUIRED: install the voice", { depId: "kokoro-82m" }],
    [new Error("Tool exited with code 2"), { status: "Tool exited with code 2" }],
  ])("%s", (error, outcome) => {
    expect(runFailure(error)).toEqual(outcome);
  });
});
