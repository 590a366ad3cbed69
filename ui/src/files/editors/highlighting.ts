// Which highlighter grammar colours a file, by its language id. Ids without a grammar of their
// own borrow a close one or stay uncoloured ("plaintext").
import type { LanguageId } from "../fileTypes";

/** The grammars the code editor carries. */
export const HIGHLIGHT_GRAMMARS = [
  "bash",
  "c",
  "cpp",
  "csharp",
  "css",
  "go",
  "graphql",
  "ini",
  "java",
  "javascript",
  "json",
  "kotlin",
  "less",
  "lua",
  "makefile",
  "markdown",
  "objectivec",
  "perl",
  "php",
  "plaintext",
  "python",
  "r",
  "ruby",
  "rust",
  "scss",
  "sql",
  "swift",
  "typescript",
  "vbnet",
  "wasm",
  "xml",
  "yaml",
] as const;

export type HighlightGrammar = (typeof HIGHLIGHT_GRAMMARS)[number];

const borrowed: ReadonlyMap<string, HighlightGrammar> = new Map<string, HighlightGrammar>([
  ["mdx", "markdown"],
  ["rmarkdown", "markdown"],
  ["jsonnet", "json"],
  ["jsx", "javascript"],
  ["coffeescript", "javascript"],
  ["tsx", "typescript"],
  ["astro", "typescript"],
  ["stylus", "css"],
  ["html", "xml"],
  ["vue", "xml"],
  ["svelte", "xml"],
  ["coldfusion", "xml"],
  ["toml", "ini"],
  ["hcl", "ini"],
  ["dockerfile", "bash"],
  ["shell", "bash"],
  ["kusto", "sql"],
  ["starlark", "python"],
]);

/** Ids that keep their own name; "bash" is reached through "shell" and "dockerfile" only. */
const sameName: ReadonlySet<string> = new Set<string>(HIGHLIGHT_GRAMMARS.filter((name) => name !== "bash"));

export function highlightGrammarOf(language: LanguageId | string | null | undefined): HighlightGrammar {
  if (!language) return "plaintext";
  return borrowed.get(language) ?? (sameName.has(language) ? (language as HighlightGrammar) : "plaintext");
}
