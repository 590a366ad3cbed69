// Conversion between the message text (chips written inline) and the text box's document.
import type { JSONContent } from "@tiptap/react";
import type { MentionItem } from "./types";

export const MENTION_NODE = "mention";
export const HARD_BREAK_NODE = "hardBreak";

export interface MentionTokenFields {
  type: "file" | "folder";
  path?: string;
  name?: string;
  isDirectory?: boolean;
}

/** The compact JSON of a file or folder mention; keys in the order type, path, name, isDirectory. */
export function buildMentionToken(fields: MentionTokenFields): string {
  const token: Record<string, unknown> = { type: fields.type };
  if (fields.path !== undefined) token.path = fields.path;
  if (fields.name !== undefined) token.name = fields.name;
  if (fields.isDirectory) token.isDirectory = true;
  return JSON.stringify(token);
}

export type MentionSegment = { kind: "text"; text: string } | { kind: "chip"; id: string; label: string };

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

function chipFor(candidate: string, items: readonly MentionItem[]): MentionSegment | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(candidate);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const token = parsed as Record<string, unknown>;
  if (token.type === "file" || token.type === "folder") {
    if (!nonEmpty(token.name) && !nonEmpty(token.path)) return null;
    let label = "file";
    if (nonEmpty(token.name)) label = token.name;
    else if (nonEmpty(token.path)) {
      const last = token.path.split(/[\\/]/).filter(Boolean).pop();
      if (last) label = last;
    }
    return { kind: "chip", id: candidate, label };
  }
  if (token.type === "table" && nonEmpty(token.name)) {
    const item = items.find((i) => i.value === candidate);
    return item ? { kind: "chip", id: item.value, label: item.name } : null;
  }
  return null;
}

/**
 * Splits a message text into text runs and chips. Braces inside double-quoted strings
 * and characters after a backslash are not structure; text runs keep their blanks.
 */
export function scanMentionText(text: string, items: readonly MentionItem[] = []): MentionSegment[] {
  const segments: MentionSegment[] = [];
  const pushText = (raw: string) => {
    if (raw !== "") segments.push({ kind: "text", text: raw });
  };
  let depth = 0;
  let start = -1;
  let inString = false;
  let escaped = false;
  let consumed = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (escaped) {
      escaped = false;
      continue;
    }
    if (ch === "\\") {
      escaped = true;
      continue;
    }
    if (ch === '"') {
      inString = !inString;
      continue;
    }
    if (inString) continue;
    if (ch === "{") {
      if (depth === 0) start = i;
      depth++;
    } else if (ch === "}") {
      // A closing brace with nothing open is plain text; going below zero would
      // hide every later token.
      if (depth === 0) continue;
      depth--;
      if (depth === 0 && start >= 0) {
        const chip = chipFor(text.slice(start, i + 1), items);
        if (chip) {
          pushText(text.slice(consumed, start));
          segments.push(chip);
          consumed = i + 1;
        }
        start = -1;
      }
    }
  }
  pushText(text.slice(consumed));
  return segments;
}

// Line breaks in a text run become hard breaks, so they survive the way back.
function runNodes(text: string): JSONContent[] {
  const nodes: JSONContent[] = [];
  text.split("\n").forEach((line, index) => {
    if (index > 0) nodes.push({ type: HARD_BREAK_NODE });
    if (line) nodes.push({ type: "text", text: line });
  });
  return nodes;
}

/** The text box's document for a message text: one paragraph of runs and chips. */
export function mentionTextToDoc(text: string, items: readonly MentionItem[] = []): JSONContent {
  const segments = scanMentionText(text, items);
  const content: JSONContent[] =
    segments.length === 0
      ? runNodes(text)
      : segments.flatMap((s) =>
          s.kind === "text" ? runNodes(s.text) : [{ type: MENTION_NODE, attrs: { id: s.id, label: s.label } }],
        );
  return { type: "doc", content: [content.length ? { type: "paragraph", content } : { type: "paragraph" }] };
}

function inlineText(node: JSONContent, chip: (node: JSONContent) => string): string {
  if (node.type === "text") return node.text ?? "";
  if (node.type === MENTION_NODE) return chip(node);
  // Shift+Enter: without this the words on both sides would run together.
  if (node.type === HARD_BREAK_NODE) return "\n";
  if (node.content) return node.content.map((c) => inlineText(c, chip)).join("");
  return "";
}

// Each block is a line of its own: pasted lines arrive as paragraphs, and their breaks are
// the person's as much as those typed with Shift+Enter. Blanks are kept as they were typed or
// pasted (an indented first line stays indented).
function blocksText(doc: JSONContent, chip: (node: JSONContent) => string): string {
  return (doc.content ?? []).map((block) => inlineText(block, chip)).join("\n");
}

const attrText = (node: JSONContent, key: string): string => {
  const v = node.attrs?.[key];
  return v === null || v === undefined ? "" : String(v);
};

/** The message text of the box: text runs as they are, chips as their ids, blocks joined by line breaks. */
export function docToMentionText(doc: JSONContent): string {
  return blocksText(doc, (node) => attrText(node, "id"));
}

/** The box's text as the user sees it: a chip reads as "@" and its label. */
export function docToPlainText(doc: JSONContent): string {
  return blocksText(doc, (node) => `@${attrText(node, "label") || attrText(node, "id")}`);
}
