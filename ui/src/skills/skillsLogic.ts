// The rules behind the skills pages: tabs, install commands, outside directories
// and the conversion of a skill's configuration to and from its form fields.

// ---------------------------------------------------------------------------
// Tabs and header

export type SkillsTab = "internal" | "skill-mp" | "skills-sh";

export const SKILLS_TABS: ReadonlyArray<{ value: SkillsTab; label: string }> = [
  { value: "internal", label: "Internal" },
  { value: "skill-mp", label: "Install from URL" },
  { value: "skills-sh", label: "Find Skills" },
];

/** The `tab` query value in effect: "internal" when absent or empty. */
export function selectedTab(raw: string | null): string {
  return raw === null || raw === "" ? "internal" : raw;
}

/** Which tab's content a `tab` value shows: every unknown value shows the search. */
export function tabContent(tab: string): "library" | "repository" | "search" {
  if (tab === "internal") return "library";
  if (tab === "skill-mp") return "repository";
  return "search";
}

/** A path as the header shows it: whole up to 30 characters, else "..." and its last 27. */
export function shortenPath(path: string): string {
  const chars = Array.from(path);
  return chars.length <= 30 ? path : `...${chars.slice(-27).join("")}`;
}

/** The route of an installed skill's page. */
export function skillDetailPath(name: string): string {
  return `/skills-mode/${encodeURIComponent(name)}`;
}

export const SELECT_FOLDER_TITLE = "Select project folder (storage will use .corvane inside)";

// ---------------------------------------------------------------------------
// Outside skill directories

export interface SkillDirectoryLink {
  name: string;
  url: string;
  description: string;
}

export const GITHUB_WEB_PREFIX = "https://github.com/";

export const skillDirectoryLinks: readonly SkillDirectoryLink[] = [
  { name: "SkillsMP", url: "https://skillsmp.com", description: "400,000+ skills from GitHub" },
  { name: "skills.sh", url: "https://skills.sh", description: "Skills discovery with CLI support" },
  {
    name: "SKILL.md search",
    url: "https://github.com/search?q=path%3ASKILL.md&type=code",
    description: "Skill files in public repositories",
  },
  { name: "GitHub", url: "https://github.com", description: "Search for skill repositories" },
];

/** The marketplace named in the install tab's heading. */
export const marketplace = skillDirectoryLinks[0];
/** The directory whose command-line tool runs the searches. */
export const searchDirectory = skillDirectoryLinks[1];

// ---------------------------------------------------------------------------
// Install commands

export interface ParsedInstallCommand {
  owner: string;
  repo: string;
  skill: string | null;
}

export const INSTALL_FORMATS: readonly string[] = [
  "npx skills add owner/repo",
  `npx skills add ${GITHUB_WEB_PREFIX}owner/repo`,
  "npx skills add owner/repo --skill skillname",
  `${GITHUB_WEB_PREFIX}owner/repo`,
];

export const INVALID_FORMAT_TEXT = ["Invalid format. Use:", ...INSTALL_FORMATS.slice(0, 3)].join("\n");

const escapedPrefix = GITHUB_WEB_PREFIX.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
const COMMAND_PATTERN = new RegExp(
  `npx\\s+skills\\s+add\\s+(?:${escapedPrefix})?([^/\\s]+)/([^/\\s]+)/?(?:\\s+--skill\\s+(\\S+))?`,
  "i",
);
const ADDRESS_PATTERN = new RegExp(`${escapedPrefix}([^/\\s]+)/([^/\\s]+)`);

/**
 * Owner, repository and optional skill name of a pasted install command or repository
 * address, or null. ".git" is dropped only as the repository's ending: inside a name such
 * as "tools.gitops" it belongs to the name.
 */
export function parseSkillInstallCommand(text: string): ParsedInstallCommand | null {
  const trimmed = text.trim();
  let owner: string;
  let repo: string;
  let skill: string | null = null;
  const command = COMMAND_PATTERN.exec(trimmed);
  if (command) {
    [, owner, repo] = command;
    skill = command[3] ?? null;
  } else {
    const address = ADDRESS_PATTERN.exec(trimmed);
    if (!address) return null;
    [, owner, repo] = address;
  }
  if (repo.endsWith(".git")) repo = repo.slice(0, -".git".length);
  if (repo === "") return null;
  return { owner, repo, skill };
}

// ---------------------------------------------------------------------------
// Manifest and configuration

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textOf(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** The manifest's display name, or null. */
export function manifestName(manifest: unknown): string | null {
  return isObject(manifest) ? textOf(manifest.name) : null;
}

export function manifestDescription(manifest: unknown): string | null {
  return isObject(manifest) ? textOf(manifest.description) : null;
}

export interface SkillSetting {
  name: string;
  required: boolean;
  description: string | null;
  masked: boolean;
}

// Words of a setting's name that mark it as something to keep out of sight. "tokens" is not
// one: plural, it counts a model's tokens ("max_tokens", "tokens_per_minute").
const SECRET_WORDS = new Set([
  "key",
  "keys",
  "apikey",
  "privkey",
  "token",
  "secret",
  "secrets",
  "password",
  "passwords",
  "passwd",
  "pass",
  "pwd",
  "passphrase",
  "credential",
  "credentials",
  "creds",
  "auth",
  "authorization",
  "authorisation",
  "oauth",
  "bearer",
  "cookie",
  "cookies",
  "private",
  "pin",
  "otp",
]);

// Names written as one word still end in one of these: "dbpassword", "accesstoken".
const SECRET_ENDINGS = ["password", "passwd", "passphrase", "secret", "token", "apikey"];

/** A name's words: split at "_", "-", ".", blanks and camelCase humps ("apiKey", "APIKey"), lower-cased. */
export function nameWords(name: string): string[] {
  return name
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/([A-Z]+)([A-Z][a-z])/g, "$1 $2")
    .split(/[\s_.-]+/)
    .filter((w) => w !== "")
    .map((w) => w.toLowerCase());
}

/** Whether a setting's field hides what is typed: a word of its name is one of a secret's kind. */
export function isMaskedSetting(name: string): boolean {
  return nameWords(name).some((word) => SECRET_WORDS.has(word) || SECRET_ENDINGS.some((end) => word.endsWith(end)));
}

/** The settings under `config.keys` of a manifest, in that object's order. */
export function manifestSettings(manifest: unknown): SkillSetting[] {
  const config = isObject(manifest) ? manifest.config : undefined;
  const keys = isObject(config) ? config.keys : undefined;
  if (!isObject(keys)) return [];
  return Object.entries(keys).map(([name, spec]) => ({
    name,
    // Only a JSON true marks a setting required, as the core's check of the installed list reads it.
    required: isObject(spec) && spec.required === true,
    description: isObject(spec) ? textOf(spec.description) : null,
    masked: isMaskedSetting(name),
  }));
}

/** A stored configuration value as its field shows it. */
export function configValueText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

/** The field values of a stored configuration: one text per key of a JSON object. */
export function configValues(config: unknown): Map<string, string> {
  const out = new Map<string, string>();
  if (!isObject(config)) return out;
  for (const [name, value] of Object.entries(config)) out.set(name, configValueText(value));
  return out;
}

/** Whether a required setting's field is empty (white space only counts as empty). */
export function isSettingMissing(setting: SkillSetting, values: ReadonlyMap<string, string>): boolean {
  return setting.required && (values.get(setting.name) ?? "").trim() === "";
}

export function requiredSettingsMissing(settings: SkillSetting[], values: ReadonlyMap<string, string>): boolean {
  return settings.some((s) => isSettingMissing(s, values));
}

/**
 * The configuration Save writes. Settings with a field are stored as their texts; values
 * without a field, and objects or lists whose field was left as shown, are written back
 * exactly as they were loaded rather than turned into text.
 */
export function configToSave(
  loaded: unknown,
  values: ReadonlyMap<string, string>,
  settings: SkillSetting[],
): JsonObject {
  const original = isObject(loaded) ? loaded : {};
  const fields = new Set(settings.map((s) => s.name));
  const out: JsonObject = {};
  const put = (name: string, value: unknown) =>
    Object.defineProperty(out, name, { value, enumerable: true, writable: true, configurable: true });
  for (const [name, value] of Object.entries(original)) put(name, value);
  for (const [name, text] of values) {
    if (!fields.has(name) && Object.hasOwn(original, name)) continue;
    const before = Object.hasOwn(original, name) ? original[name] : undefined;
    if (typeof before === "object" && before !== null && text === configValueText(before)) continue;
    put(name, text);
  }
  return out;
}
