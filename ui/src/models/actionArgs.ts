// Turns a tool action's template and form values into the tool's argument list and output path.
import { exists as fileExists } from "@/platform/fs";
import type { ActionModifier, ActionTransform, InputBinding, ModelAction } from "./ModelActionsStore";

export type ActionValues = Record<string, unknown>;

/** Input files after the sixteenth get no `input_file_N` entry. */
const MAX_NUMBERED_INPUTS = 16;

const present = (v: unknown) => v !== undefined && v !== null;

/** A number in plain decimal notation with the fewest digits that read back as the same number. */
export function shortestNumberText(n: number): string {
  const s = String(n);
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
  if (!m) return s;
  const [, sign, lead, frac = "", exp] = m;
  const digits = lead + frac;
  const point = Number(exp) + 1;
  if (point <= 0) return `${sign}0.${"0".repeat(-point)}${digits}`;
  if (point >= digits.length) return sign + digits + "0".repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

function valueText(v: unknown): string {
  if (!present(v)) return "";
  if (typeof v === "string") return v;
  if (typeof v === "number") return shortestNumberText(v);
  if (typeof v === "boolean") return v ? "true" : "false";
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

// A key set to null was emptied by the user: its box shows the default as its placeholder, and
// the default is what is sent.
function lookup(key: unknown, values: ActionValues, defaults: ActionValues): unknown {
  if (typeof key !== "string") return undefined;
  return present(values[key]) ? values[key] : defaults[key];
}

function readNumber(key: unknown, values: ActionValues, defaults: ActionValues): number {
  const v = lookup(key, values, defaults);
  const n = present(v) ? Number(v) : 0;
  return Number.isNaN(n) ? 0 : n;
}

const readText = (key: unknown, values: ActionValues, defaults: ActionValues) =>
  valueText(lookup(key, values, defaults));

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** Each parameter's key to its default. */
export function actionDefaults(action: ModelAction): ActionValues {
  const defaults: ActionValues = {};
  for (const p of action.parameters ?? []) {
    if (p.default !== undefined) defaults[p.key] = p.default;
  }
  return defaults;
}

/** A template element, or a file path put in by the input binding (taken as it is). */
type Element = { text: string; literal: boolean };

function expandElements(template: string[], binding: InputBinding | undefined, files: string[]): Element[] {
  const strategy = binding?.strategy ?? "primary_only";
  if (!binding || strategy === "primary_only" || files.length <= 1) {
    return template.map((text) => ({ text, literal: false }));
  }
  const out: Element[] = [];
  for (let i = 0; i < template.length; i++) {
    if (template[i] === binding.flag && template[i + 1] === binding.placeholder) {
      for (const file of files) {
        out.push({ text: template[i], literal: false }, { text: file, literal: true });
      }
      i++;
    } else {
      out.push({ text: template[i], literal: false });
    }
  }
  return out;
}

/** Repeats the binding's flag/placeholder pair once per file, with the paths themselves. */
export function expandInputBinding(template: string[], binding: InputBinding | undefined, files: string[]): string[] {
  return expandElements(template, binding, files).map((e) => e.text);
}

/** The transform's text, or undefined for a transform type that is not known. */
export function evaluateTransform(
  transform: ActionTransform,
  values: ActionValues,
  defaults: ActionValues,
): string | undefined {
  if (typeof transform !== "object" || transform === null) return undefined;
  const num = (key: unknown) => readNumber(key, values, defaults);
  const str = (key: unknown) => readText(key, values, defaults);
  const n = (v: number) => shortestNumberText(v);
  switch (transform.type) {
    case "dimension_pair": {
      const w = num(transform.width);
      const h = num(transform.height);
      const sep = text(transform.separator);
      const behavior = transform.zeroBehavior ?? "omit";
      if (behavior === "auto") {
        if (w === 0 && h === 0) return "iw:ih";
        if (w === 0) return `-2${sep}${n(h)}`;
        if (h === 0) return `${n(w)}${sep}-2`;
        return `${n(w)}${sep}${n(h)}`;
      }
      if (behavior === "omit" || behavior === "keep") {
        const map = transform.modeMap;
        const modeValue = str(transform.modeKey);
        const mode =
          typeof transform.modeKey === "string" && map && Object.hasOwn(map, modeValue)
            ? valueText(map[modeValue])
            : "";
        if (w === 0 && h === 0) return "";
        if (w === 0) return `x${n(h)}${mode}`;
        if (h === 0) return `${n(w)}x${mode}`;
        return `${n(w)}x${n(h)}${mode}`;
      }
      return `${n(w)}${sep}${n(h)}`;
    }
    case "geometry_4":
      return `${n(num(transform.width))}x${n(num(transform.height))}+${n(num(transform.x))}+${n(num(transform.y))}`;
    case "pair":
      return `${str(transform.a)}${transform.separator ?? "x"}${str(transform.b)}`;
    case "conditional":
      return lookup(transform.key, values, defaults) === transform.value ? text(transform.then) : text(transform.else);
    default:
      return undefined;
  }
}

/** The list with the modifier applied; values compare strictly (true is not "true"). */
export function applyModifier(list: string[], modifier: ActionModifier, values: ActionValues): string[] {
  const args = modifier.args ?? [];
  switch (modifier.type) {
    case "append_if":
      return values[modifier.key] === modifier.value ? [...list, ...args] : list;
    case "append_if_all":
      return (modifier.conditions ?? []).every((c) => values[c.key] === c.value) ? [...list, ...args] : list;
    case "insert_before_last_if":
      if (list.length === 0 || values[modifier.key] !== modifier.value) return list;
      return [...list.slice(0, -1), ...args, list[list.length - 1]];
    default:
      return list;
  }
}

/** The path without the extension of its file name (a dot in a folder name is not one). */
function stemOf(path: string): string {
  const dot = path.lastIndexOf(".");
  const separator = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const stem = dot > separator && dot < path.length - 1 ? path.slice(0, dot) : path;
  return stem === "" ? path : stem;
}

function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

function substitutionTable(
  action: ModelAction,
  values: ActionValues,
  files: string[],
  outputPath: string,
): Map<string, string> {
  const defaults = actionDefaults(action);
  const sep = lastSeparator(outputPath);
  const dir = sep >= 0 ? outputPath.slice(0, sep) : ".";
  const table = new Map<string, string>([
    ["input_file", files[0] ?? ""],
    ["output_path", outputPath],
    ["output_path_stem", stemOf(outputPath)],
    ["output_dir", dir],
    ["output_basename", outputPath.slice(sep + 1)],
    ["output_template", `${dir}/%(title)s.%(ext)s`],
    ["output_template_audio", `${dir}/%(title)s.%(ext)s`],
    ["output_template_playlist", `${dir}/%(playlist)s/%(playlist_index)s - %(title)s.%(ext)s`],
  ]);
  const ext = lookup("output_extension", values, defaults);
  table.set("output_extension", present(ext) ? valueText(ext) : valueText(action.outputs?.extension ?? "mp4"));
  files.slice(1, MAX_NUMBERED_INPUTS).forEach((file, i) => table.set(`input_file_${i + 2}`, file));
  // Map.set keeps an existing key in its place, so a parameter may override a built-in entry.
  for (const p of action.parameters ?? []) {
    const v = lookup(p.key, values, defaults);
    if (present(v)) table.set(p.key, valueText(v));
  }
  for (const [name, transform] of Object.entries(action.transforms ?? {})) {
    const v = evaluateTransform(transform, values, defaults);
    if (v !== undefined) table.set(name, v);
  }
  return table;
}

const PLACEHOLDER = /\{([^{}]*)\}/g;

/**
 * The element with its placeholders filled in one pass, or null when the template text
 * itself keeps a "{" (a placeholder without an entry). Braces inside values are kept.
 */
function fillElement(element: string, table: Map<string, string>): string | null {
  const unfilled = element.replace(PLACEHOLDER, (m, name: string) => (table.has(name) ? "" : m));
  if (unfilled.includes("{")) return null;
  return element.replace(PLACEHOLDER, (_m, name: string) => table.get(name)!);
}

/** The tool's argument list for the action, the form's values, the files (primary first) and the output path. */
export function buildActionArgs(
  action: ModelAction,
  values: ActionValues,
  files: string[],
  outputPath: string,
): string[] {
  if (!Array.isArray(action.args_template)) return [];
  const table = substitutionTable(action, values, files, outputPath);
  let list: string[] = [];
  for (const element of expandElements(action.args_template, action.input_binding, files)) {
    if (element.literal) {
      list.push(element.text);
      continue;
    }
    const filled = fillElement(element.text, table);
    if (filled !== null) list.push(filled);
  }
  for (const modifier of action.modifiers ?? []) list = applyModifier(list, modifier, values);
  return list;
}

/** Extension of the output file: output_extension, else output_format without "av_", else the action's. */
export function outputExtensionFor(action: ModelAction, values: ActionValues): string {
  const ext = valueText(values.output_extension);
  if (ext !== "") return ext;
  const format = valueText(values.output_format);
  if (format !== "") return format.replace(/^av_/, "") || "mp4";
  const own = action.outputs?.extension;
  return present(own) && own !== "" ? valueText(own) : "mp4";
}

/** "{folder}/{dest}/{stem}-encoded.{ext}" beside the primary file. */
export function defaultOutputPath(primary: string, action: ModelAction, values: ActionValues): string {
  const parts = primary.split(/[/\\]/);
  const name = parts.pop() || "output";
  const folder = parts.length > 0 ? parts.join("/") : ".";
  const dot = name.lastIndexOf(".");
  const stem = (dot >= 0 ? name.slice(0, dot) : name) || "output";
  const dest = text(action.outputs?.dest).replace(/^\.\//, "").replace(/\/$/, "");
  const destPart = dest !== "" ? `/${dest}` : "";
  return `${folder}${destPart}/${stem}-encoded.${outputExtensionFor(action, values)}`;
}

/** The path itself when free, else the first free "{stem} (n){ext}" beside it, n from 1. */
export async function uniqueOutputPath(
  path: string,
  exists: (p: string) => Promise<boolean> = fileExists,
): Promise<string> {
  if (!(await exists(path))) return path;
  const slash = path.lastIndexOf("/");
  const folder = slash >= 0 ? path.slice(0, slash) : ".";
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf(".");
  const stem = dot >= 0 ? name.slice(0, dot) : name;
  const ext = dot >= 0 ? name.slice(dot) : "";
  for (let n = 1; ; n++) {
    const candidate = `${folder}/${stem} (${n})${ext}`;
    if (!(await exists(candidate))) return candidate;
  }
}
