import { describe, expect, it } from "vitest";
import {
  audioMimeType,
  audioMimeTypes,
  extensionLanguages,
  extensionOf,
  fileNameLanguages,
  imageFileExtensions,
  isAudioPath,
  isCodePath,
  isImageFileName,
  isImagePath,
  isMarkdownPath,
  isOpenableFileName,
  isPdfPath,
  isPlainTextPath,
  isTextFileName,
  isVideoFileName,
  isVideoPath,
  kindIconOf,
  kindIcons,
  languageOfPath,
  nonCodeKinds,
  textFileExtensions,
  videoFileExtensions,
  videoMimeType,
  videoMimeTypes,
} from ".";

describe("table sizes", () => {
  it.each([
    ["extensionLanguages", extensionLanguages.size, 488],
    ["fileNameLanguages", fileNameLanguages.size, 27],
    ["language ids", new Set([...extensionLanguages.values(), ...fileNameLanguages.values()]).size, 132],
    ["nonCodeKinds", nonCodeKinds.size, 6],
    ["videoMimeTypes", videoMimeTypes.size, 9],
    ["audioMimeTypes", audioMimeTypes.size, 10],
    ["textFileExtensions", textFileExtensions.size, 28],
    ["imageFileExtensions", imageFileExtensions.size, 8],
    ["videoFileExtensions", videoFileExtensions.size, 6],
    ["kindIcons", kindIcons.size, 24],
  ])("%s has %i entries", (_name, size, expected) => {
    expect(size).toBe(expected);
  });
});

describe("languageOfPath", () => {
  it.each([
    [undefined, "plaintext"],
    [null, "plaintext"],
    ["", "plaintext"],
    ["Dockerfile", "dockerfile"],
    ["/repo/DOCKERFILE", "dockerfile"],
    ["CMakeLists.txt", "cmake"],
    ["cmakelists.TXT", "cmake"],
    ["BUILD", "starlark"],
    ["pkg/build", "starlark"],
    ["BUILD.bazel", "starlark"],
    ["go.mod", "plaintext"],
    ["Jenkinsfile", "groovy"],
    ["README", "plaintext"],
    ["archive.tar.gz", "plaintext"],
    ["Photo.JPG", "image"],
    ["boot.S", "assembly"],
    ["lib.c++", "cpp"],
    [".env", "plaintext"],
    [".npmrc", "ini"],
    [".clang-format", "yaml"],
    ["app.dockerfile", "plaintext"],
    ["C:\\src\\Main.RS", "rust"],
    ["/a/b.c/Makefile", "makefile"],
    ["/a/script.py/notes", "plaintext"],
    ["/a/folder/", "plaintext"],
    ["constructor", "plaintext"],
    ["__proto__", "plaintext"],
  ])("%j -> %s", (path, language) => {
    expect(languageOfPath(path)).toBe(language);
  });
});

describe("kind and short-list tests stay apart", () => {
  it.each([
    ["notes.csv", isPlainTextPath, true],
    ["notes.csv", isTextFileName, false],
    ["script.rb", isCodePath, true],
    ["script.rb", isTextFileName, false],
    ["image.tiff", isImagePath, true],
    ["image.tiff", isOpenableFileName, false],
    ["", isCodePath, false],
    ["main.rs", isCodePath, true],
    ["notes.md", isCodePath, false],
    ["paper.pdf", isCodePath, false],
    ["Dockerfile", isCodePath, true],
    ["page.mdx", isCodePath, true],
    ["notes.MD", isMarkdownPath, true],
    ["clip.ogv", isVideoPath, true],
    ["clip.ogv", isVideoFileName, false],
    ["song.FLAC", isAudioPath, true],
    ["paper.pdf", isPdfPath, true],
  ] as const)("%j: %o -> %s", (path, test, expected) => {
    expect(test(path)).toBe(expected);
  });
});

describe("short lists", () => {
  it.each([
    [".env", isTextFileName, true],
    ["Notes.TXT", isTextFileName, true],
    ["schema.prisma", isTextFileName, true],
    ["gitignore", isTextFileName, false],
    ["data.json.gz", isTextFileName, false],
    ["Logo.SVG", isImageFileName, true],
    ["clip.M4V", isVideoFileName, true],
    ["clip.wmv", isVideoFileName, false],
    ["main.go", isOpenableFileName, true],
    ["photo.webp", isOpenableFileName, true],
    ["clip.mkv", isOpenableFileName, true],
    ["song.mp3", isOpenableFileName, false],
    ["Makefile", isOpenableFileName, false],
  ] as const)("%j: %o -> %s", (name, test, expected) => {
    expect(test(name)).toBe(expected);
  });
});

describe("extensionOf and MIME types", () => {
  it.each([
    ["Archive.TAR.GZ", ".gz"],
    ["README", ""],
    [".env", ".env"],
    ["/media/v1.2/clip", ".2/clip"],
  ])("extensionOf(%j) -> %j", (path, extension) => {
    expect(extensionOf(path)).toBe(extension);
  });

  it.each([
    ["clip.MOV", videoMimeType, "video/quicktime"],
    ["/media/v1.2/clip", videoMimeType, undefined],
    ["song.mp3", videoMimeType, undefined],
    ["song.ALAC", audioMimeType, "audio/mp4"],
    ["voice.opus", audioMimeType, "audio/opus"],
    ["clip.webm", audioMimeType, undefined],
  ] as const)("%j: %o -> %s", (path, mime, expected) => {
    expect(mime(path)).toBe(expected);
  });
});

describe("kindIconOf", () => {
  it.each([
    ["plaintext", "document-with-lines"],
    ["json", "document-with-braces"],
    ["shell", "document-with-code"],
    ["audio", "music-note"],
    ["video", "plain-document"],
    ["mdx", "plain-document"],
  ] as const)("%s -> %s", (language, icon) => {
    expect(kindIconOf(language)).toBe(icon);
  });
});
