import { describe, expect, it } from "vitest";
import {
  buildMentionToken,
  docToMentionText,
  mentionTextToDoc,
  scanMentionText,
  type MentionSegment,
} from "./mentionText";

const fileToken = '{"type":"file","path":"/p/a.txt","name":"a.txt"}';
const chip = (id: string, label: string): MentionSegment => ({ kind: "chip", id, label });
const text = (t: string): MentionSegment => ({ kind: "text", text: t });

describe("buildMentionToken", () => {
  it.each([
    [
      { type: "folder", path: "/p/src", name: "src", isDirectory: true },
      '{"type":"folder","path":"/p/src","name":"src","isDirectory":true}',
    ],
    [{ type: "file", path: "/p/a.txt", name: "a.txt", isDirectory: false }, fileToken],
    [{ type: "file", name: "photo.png" }, '{"type":"file","name":"photo.png"}'],
  ] as const)("%j", (fields, token) => {
    expect(buildMentionToken(fields)).toBe(token);
  });
});

describe("scanMentionText", () => {
  it.each<[string, string, MentionSegment[]]>([
    [
      "a token between words; runs keep their blanks",
      `look at ${fileToken} please`,
      [text("look at "), chip(fileToken, "a.txt"), text(" please")],
    ],
    [
      "brace groups that are not tokens stay text, once",
      'x {not json} {"type":"other","name":"n"} y',
      [text('x {not json} {"type":"other","name":"n"} y')],
    ],
    ["a quoted brace opens no token", `say "{" ${fileToken}`, [text('say "{" '), chip(fileToken, "a.txt")]],
    ["an escaped brace is text", `\\{ ${fileToken}`, [text("\\{ "), chip(fileToken, "a.txt")]],
    [
      "a stray closing brace leaves later tokens alone",
      `oops } then ${fileToken}`,
      [text("oops } then "), chip(fileToken, "a.txt")],
    ],
    [
      "a path without name shows its last segment",
      '{"type":"file","path":"C:\\\\d\\\\b.md"}',
      [chip('{"type":"file","path":"C:\\\\d\\\\b.md"}', "b.md")],
    ],
    ["a token with neither name nor path is text", '{"type":"file"}', [text('{"type":"file"}')]],
    [
      "nested braces inside a token",
      '{"type":"file","name":"n","x":{"y":1}}',
      [chip('{"type":"file","name":"n","x":{"y":1}}', "n")],
    ],
  ])("%s", (_name, input, segments) => {
    expect(scanMentionText(input)).toEqual(segments);
  });

  it("knows a table token only when a picker entry has exactly that value", () => {
    const table = '{"type":"table","name":"sales"}';
    const items = [{ name: "Sales", value: table }];
    expect(scanMentionText(`from ${table}`, items)).toEqual([text("from "), chip(table, "Sales")]);
    expect(scanMentionText(`from ${table}`)).toEqual([text(`from ${table}`)]);
  });
});

describe("mentionTextToDoc and back", () => {
  it.each([
    ["words around a token keep their blanks", `  look at ${fileToken} please `, `  look at ${fileToken} please `],
    ["indentation, tabs and runs of blank lines survive", "  hello\n\tx\n\n\n  y  ", "  hello\n\tx\n\n\n  y  "],
    ["line breaks survive", `first line\nsecond ${fileToken}`, `first line\nsecond ${fileToken}`],
    [
      "a folder token alone",
      '{"type":"folder","path":"/p/src","name":"src","isDirectory":true}',
      '{"type":"folder","path":"/p/src","name":"src","isDirectory":true}',
    ],
  ])("%s", (_name, input, output) => {
    expect(docToMentionText(mentionTextToDoc(input))).toBe(output);
  });

  it("builds one paragraph of runs and chips", () => {
    expect(mentionTextToDoc(`a\nb ${fileToken}`)).toEqual({
      type: "doc",
      content: [
        {
          type: "paragraph",
          content: [
            { type: "text", text: "a" },
            { type: "hardBreak" },
            { type: "text", text: "b " },
            { type: "mention", attrs: { id: fileToken, label: "a.txt" } },
          ],
        },
      ],
    });
  });

  it("keeps a value of blanks as it is", () => {
    expect(mentionTextToDoc("   ")).toEqual({
      type: "doc",
      content: [{ type: "paragraph", content: [{ type: "text", text: "   " }] }],
    });
    expect(mentionTextToDoc("")).toEqual({ type: "doc", content: [{ type: "paragraph" }] });
  });

  it("reads chips as ids, hard breaks as line breaks and blocks as lines", () => {
    const doc = {
      type: "doc",
      content: [
        {
          type: "paragraph",
          content: [
            { type: "text", text: " ask " },
            { type: "mention", attrs: { id: "whisper", label: "Whisper" } },
            { type: "text", text: " to" },
            { type: "hardBreak" },
            { type: "text", text: "transcribe" },
          ],
        },
        { type: "paragraph", content: [{ type: "mention", attrs: { id: fileToken, label: "a.txt" } }] },
      ],
    };
    expect(docToMentionText(doc)).toBe(` ask whisper to\ntranscribe\n${fileToken}`);
  });
});
