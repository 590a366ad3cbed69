#!/usr/bin/env node
// Builds ui/src/files/fileTypes/tables.generated.ts from the file-type reference text.
//
//   node scripts/gen-file-types.mjs path/to/reference.md
//
// The tables are copied mechanically; any row count that differs from the expected
// one stops the script without writing anything.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..");
const inputPath = process.argv[2];
if (!inputPath) {
  console.error("usage: node scripts/gen-file-types.mjs path/to/reference.md");
  process.exit(2);
}
const outputPath = join(repoRoot, "ui/src/files/fileTypes/tables.generated.ts");

// Expected sizes; a change here must be deliberate.
const EXPECTED = {
  extensionLanguages: 488,
  fileNameLanguages: 27,
  nonCodeKinds: 6,
  videoMimeTypes: 9,
  audioMimeTypes: 10,
  textFileExtensions: 28,
  imageFileExtensions: 8,
  videoFileExtensions: 6,
  kindIcons: 24,
};

const problems = [];
function fail(message) {
  console.error(`gen-file-types: ${message}`);
  process.exit(1);
}
function check(condition, message) {
  if (!condition) problems.push(message);
}

const text = readFileSync(inputPath, "utf8").replace(/\r\n/g, "\n");

// The section runs from its "File types" heading to the next top-level heading.
const lines = text.split("\n");
const start = lines.findIndex((line) => /^# .*\bFile types\s*$/.test(line));
if (start < 0) fail(`no "File types" heading in ${inputPath}`);
let end = lines.findIndex((line, i) => i > start && /^# /.test(line));
if (end < 0) end = lines.length;
const section = lines.slice(start, end);

const backticked = (s) => [...s.matchAll(/`([^`]+)`/g)].map((m) => m[1]);

function lineIndexStarting(prefix) {
  const i = section.findIndex((line) => line.startsWith(prefix));
  if (i < 0) fail(`no line starting with ${JSON.stringify(prefix)}`);
  return i;
}

// A "| `id` | a b c |" table following the paragraph that introduces `name`.
function groupedTable(name) {
  const intro = lineIndexStarting(`\`${name}\``);
  const stated = section[intro].match(/(\d+) rows/);
  const rows = [];
  let i = intro + 1;
  while (i < section.length && !section[i].startsWith("|")) i++;
  for (; i < section.length && section[i].startsWith("|"); i++) {
    const cells = section[i].split("|").slice(1, -1).map((c) => c.trim());
    if (cells.length !== 2) fail(`${name}: malformed row ${JSON.stringify(section[i])}`);
    if (/^-+$/.test(cells[0]) || cells[0] === "language id") continue;
    const ids = backticked(cells[0]);
    if (ids.length !== 1) fail(`${name}: expected one language id in ${JSON.stringify(section[i])}`);
    for (const key of cells[1].split(/\s+/).filter(Boolean)) rows.push([key, ids[0]]);
  }
  return { rows, stated: stated ? Number(stated[1]) : undefined };
}

function checkUnique(name, keys) {
  const seen = new Set();
  for (const key of keys) {
    check(!seen.has(key), `${name}: ${key} appears twice`);
    seen.add(key);
  }
}

function checkCount(name, actual, stated) {
  check(actual === EXPECTED[name], `${name}: ${actual} rows, expected ${EXPECTED[name]}`);
  if (stated !== undefined) check(actual === stated, `${name}: ${actual} rows, the text states ${stated}`);
}

const isExtension = (s) => /^\.[a-z0-9+_-]+$/.test(s);

// Language tables.
const ext = groupedTable("extensionLanguages");
checkCount("extensionLanguages", ext.rows.length, ext.stated);
checkUnique("extensionLanguages", ext.rows.map(([key]) => key));
for (const [key] of ext.rows) check(isExtension(key), `extensionLanguages: bad extension ${key}`);

const names = groupedTable("fileNameLanguages");
checkCount("fileNameLanguages", names.rows.length, names.stated);
checkUnique("fileNameLanguages", names.rows.map(([key]) => key));
for (const [key] of names.rows) check(key === key.toLowerCase(), `fileNameLanguages: ${key} is not lower-case`);

const languageIds = [...new Set([...ext.rows, ...names.rows].map(([, id]) => id))];
const isLanguageId = (id) => languageIds.includes(id);

// Non-code kinds: "`nonCodeKinds` is the set `a`, `b` ...: every other ...".
const nonCodeLine = section[lineIndexStarting("`nonCodeKinds`")];
const nonCodeKinds = backticked(nonCodeLine.slice(0, nonCodeLine.indexOf(":"))).slice(1);
checkCount("nonCodeKinds", nonCodeKinds.length);
for (const id of nonCodeKinds) check(isLanguageId(id), `nonCodeKinds: unknown language id ${id}`);

// MIME tables: "`name` ...: .ext type; .ext type; ...".
function mimeTable(name) {
  const line = section[lineIndexStarting(`\`${name}\``)];
  const body = line.slice(line.indexOf(":") + 1).trim().replace(/\.$/, "");
  return body.split(";").map((clause) => {
    const parts = clause.trim().split(/\s+/);
    if (parts.length !== 2 || !isExtension(parts[0]) || !/^[a-z]+\/[a-z0-9.+-]+$/.test(parts[1])) {
      fail(`${name}: cannot read ${JSON.stringify(clause)}`);
    }
    return parts;
  });
}
const videoMimeTypes = mimeTable("videoMimeTypes");
const audioMimeTypes = mimeTable("audioMimeTypes");
for (const [name, rows, kind] of [
  ["videoMimeTypes", videoMimeTypes, "video"],
  ["audioMimeTypes", audioMimeTypes, "audio"],
]) {
  checkCount(name, rows.length);
  checkUnique(name, rows.map(([key]) => key));
  const ofKind = ext.rows.filter(([, id]) => id === kind).map(([key]) => key).sort();
  const keys = rows.map(([key]) => key).sort();
  check(keys.join(" ") === ofKind.join(" "), `${name}: extensions differ from the ${kind} language rows`);
}

// Short lists: "- `name` (n): .a .b ...".
function shortList(name) {
  const line = section[lineIndexStarting(`- \`${name}\``)];
  const m = line.match(/^- `[^`]+` \((\d+)\): (.*)$/);
  if (!m) fail(`${name}: cannot read ${JSON.stringify(line)}`);
  const items = m[2].trim().split(/\s+/);
  checkCount(name, items.length, Number(m[1]));
  checkUnique(name, items);
  for (const item of items) check(isExtension(item), `${name}: bad extension ${item}`);
  return items;
}
const textFileExtensions = shortList("textFileExtensions");
const imageFileExtensions = shortList("imageFileExtensions");
const videoFileExtensions = shortList("videoFileExtensions");

// Icons: "`kindIcons` maps ...: `a`, `b` show a x icon; `c` a y icon; ...; `d` and every id not listed a z icon.
// Folders are shown with an w icon ...".
const iconLine = section[lineIndexStarting("`kindIcons`")];
const iconSlug = (phrase) => phrase.trim().replace(/\s+/g, "-");
const iconBody = iconLine.slice(iconLine.indexOf(":") + 1);
const firstStop = iconBody.search(/\.\s/);
const kindIcons = [];
let defaultKindIcon;
for (const clause of iconBody.slice(0, firstStop).split(";")) {
  const icon = clause.match(/\ban? ([a-z -]+?) icon\b/);
  if (!icon) fail(`kindIcons: no icon in ${JSON.stringify(clause)}`);
  for (const id of backticked(clause)) kindIcons.push([id, iconSlug(icon[1])]);
  if (/every id not listed/.test(clause)) defaultKindIcon = iconSlug(icon[1]);
}
const folderMatch = iconBody.slice(firstStop).match(/Folders are shown with an? ([a-z -]+?) icon/);
if (!defaultKindIcon) fail("kindIcons: no icon for ids not listed");
if (!folderMatch) fail("kindIcons: no folder icon");
const folderIcon = iconSlug(folderMatch[1]);
checkCount("kindIcons", kindIcons.length);
checkUnique("kindIcons", kindIcons.map(([id]) => id));
for (const [id] of kindIcons) check(isLanguageId(id), `kindIcons: unknown language id ${id}`);

if (problems.length > 0) fail(`the tables do not match:\n  ${problems.join("\n  ")}`);

// Output.
const q = (s) => JSON.stringify(s);
const iconNames = [...new Set([...kindIcons.map(([, icon]) => icon), defaultKindIcon, folderIcon])];
const mapRows = (rows, indent = "  ") => rows.map(([k, v]) => `${indent}[${q(k)}, ${q(v)}],`).join("\n");
const setRows = (items) => items.map((item) => `  ${q(item)},`).join("\n");

const out = `// Generated by scripts/gen-file-types.mjs from the file-type reference text.
// Do not edit by hand: change the text and run \`node scripts/gen-file-types.mjs\`.

export type LanguageId =
${languageIds.map((id) => `  | ${q(id)}`).join("\n")};

export type FileIcon = ${iconNames.map(q).join(" | ")};

/** Lower-case extension, dot included, to language id. */
export const extensionLanguages: ReadonlyMap<string, LanguageId> = new Map<string, LanguageId>([
${mapRows(ext.rows)}
]);

/** Whole lower-case file name to language id; consulted before the extension. */
export const fileNameLanguages: ReadonlyMap<string, LanguageId> = new Map<string, LanguageId>([
${mapRows(names.rows)}
]);

/** Language ids that are not code. */
export const nonCodeKinds: ReadonlySet<LanguageId> = new Set<LanguageId>([
${setRows(nonCodeKinds)}
]);

export const videoMimeTypes: ReadonlyMap<string, string> = new Map([
${mapRows(videoMimeTypes)}
]);

export const audioMimeTypes: ReadonlyMap<string, string> = new Map([
${mapRows(audioMimeTypes)}
]);

/** Extensions whose text is loaded and previewed. */
export const textFileExtensions: ReadonlySet<string> = new Set([
${setRows(textFileExtensions)}
]);

export const imageFileExtensions: ReadonlySet<string> = new Set([
${setRows(imageFileExtensions)}
]);

export const videoFileExtensions: ReadonlySet<string> = new Set([
${setRows(videoFileExtensions)}
]);

/** Card and editor-header icon per language id; ids not listed use \`defaultKindIcon\`. */
export const kindIcons: ReadonlyMap<LanguageId, FileIcon> = new Map<LanguageId, FileIcon>([
${mapRows(kindIcons)}
]);

export const defaultKindIcon: FileIcon = ${q(defaultKindIcon)};

export const folderIcon: FileIcon = ${q(folderIcon)};
`;

writeFileSync(outputPath, out);
console.log(
  `gen-file-types: wrote ${relative(repoRoot, outputPath)} ` +
    `(${ext.rows.length} extensions, ${names.rows.length} file names, ${languageIds.length} language ids)`,
);
