import { describe, expect, it } from "vitest";
import {
  configToSave,
  configValues,
  isMaskedSetting,
  manifestSettings,
  parseSkillInstallCommand,
  requiredSettingsMissing,
  selectedTab,
  shortenPath,
  tabContent,
} from "./skillsLogic";

describe("parseSkillInstallCommand", () => {
  it.each([
    ["npx skills add owner/repo", { owner: "owner", repo: "repo", skill: null }],
    ["  npx skills add owner/repo/  ", { owner: "owner", repo: "repo", skill: null }],
    ["npx skills add owner/repo --skill pdf-tools", { owner: "owner", repo: "repo", skill: "pdf-tools" }],
    ["NPX Skills ADD Owner/Repo --SKILL Pdf", { owner: "Owner", repo: "Repo", skill: "Pdf" }],
    ["npx  skills\tadd\nowner/repo", { owner: "owner", repo: "repo", skill: null }],
    ["npx skills add https://github.com/owner/repo", { owner: "owner", repo: "repo", skill: null }],
    ["npx skills add HTTPS://GITHUB.COM/owner/repo --skill x", { owner: "owner", repo: "repo", skill: "x" }],
    ["run npx skills add owner/repo --skill x then restart", { owner: "owner", repo: "repo", skill: "x" }],
    ["npx skills add owner/repo/tree/main --skill x", { owner: "owner", repo: "repo", skill: null }],
    ["npx skills add owner/repo --skill", { owner: "owner", repo: "repo", skill: null }],
    ["https://github.com/owner/repo", { owner: "owner", repo: "repo", skill: null }],
    ["see https://github.com/owner/repo/tree/main/skills/x", { owner: "owner", repo: "repo", skill: null }],
    // ".git" goes only as the repository's ending.
    ["npx skills add owner/repo.git --skill x", { owner: "owner", repo: "repo", skill: "x" }],
    ["https://github.com/owner/repo.git", { owner: "owner", repo: "repo", skill: null }],
    ["npx skills add acme/tools.gitops", { owner: "acme", repo: "tools.gitops", skill: null }],
    ["npx skills add acme/a.git.git", { owner: "acme", repo: "a.git", skill: null }],
    ["npx skills add acme/.github", { owner: "acme", repo: ".github", skill: null }],
  ])("%j", (text, expected) => {
    expect(parseSkillInstallCommand(text)).toEqual(expected);
  });

  it.each([
    "",
    "owner/repo",
    "skills add owner/repo",
    "npx skills add owner",
    "npx skills install owner/repo",
    "npx skills add http://github.com/owner/repo",
    // Only the command words ignore case: a bare address must be written as is.
    "HTTPS://GITHUB.COM/owner/repo",
    "npx skills add owner/.git",
  ])("refuses %j", (text) => {
    expect(parseSkillInstallCommand(text)).toBeNull();
  });
});

describe("tabs", () => {
  it.each([
    [null, "internal", "library"],
    ["", "internal", "library"],
    ["internal", "internal", "library"],
    ["skill-mp", "skill-mp", "repository"],
    ["skills-sh", "skills-sh", "search"],
    ["Internal", "Internal", "search"],
    ["elsewhere", "elsewhere", "search"],
  ])("tab=%j is %j and shows the %s tab", (raw, tab, content) => {
    expect(selectedTab(raw)).toBe(tab);
    expect(tabContent(selectedTab(raw))).toBe(content);
  });
});

describe("shortenPath", () => {
  it.each([
    ["/Users/ana/p", "/Users/ana/p"],
    ["/home/user/projects/my-project", "/home/user/projects/my-project"],
    ["/home/user/projects/my-project2", "...e/user/projects/my-project2"],
    // Characters, not UTF-16 units: no emoji is cut in half.
    [`/${"😀".repeat(30)}`, `...${"😀".repeat(27)}`],
  ])("%j", (path, shown) => {
    expect(shortenPath(path)).toBe(shown);
    expect(Array.from(shortenPath(path)).length).toBeLessThanOrEqual(30);
  });
});

describe("manifest settings", () => {
  const manifest = {
    name: "Mailer",
    config: {
      keys: {
        api_secret: { required: true, description: "Key of the mail service" },
        DB_Password: { required: "yes" },
        account: { required: false },
        region: { required: "" },
        retries: { required: 1 },
        token: null,
      },
    },
  };

  it("lists the settings in order; only a JSON true marks one required", () => {
    expect(manifestSettings(manifest)).toEqual([
      { name: "api_secret", required: true, description: "Key of the mail service", masked: true },
      { name: "DB_Password", required: false, description: null, masked: true },
      { name: "account", required: false, description: null, masked: false },
      { name: "region", required: false, description: null, masked: false },
      { name: "retries", required: false, description: null, masked: false },
      { name: "token", required: false, description: null, masked: true },
    ]);
  });

  it.each<[string, boolean]>([
    ["OPENAI_API_KEY", true],
    ["apiKey", true],
    ["access_token", true],
    ["client_secret", true],
    ["smtp_password", true],
    ["gpg_passphrase", true],
    ["Credentials_File", true],
    ["AUTH_HEADER", true],
    ["authorization", true],
    ["Authorization_Header", true],
    ["proxyAuthorization", true],
    ["oauth_client", true],
    ["OAuthClient", true],
    ["DB_PASS", true],
    ["passwd", true],
    ["pwd", true],
    ["bearer", true],
    ["session_cookie", true],
    ["ssh_private", true],
    ["pin_code", true],
    ["private-key.path", true],
    ["APIKey", true],
    ["dbpassword", true],
    ["githubAccessToken", true],
    ["region", false],
    ["account", false],
    ["retries", false],
    ["author_name", false],
    ["keyboard_layout", false],
    ["monkeyPatch", false],
    ["tokenizer_path", false],
    ["max_tokens", false],
    ["tokens_per_minute", false],
    ["maxTokens", false],
    ["bypass_cache", false],
    ["spinner", false],
  ])("masks %s: %s", (name, masked) => {
    expect(isMaskedSetting(name)).toBe(masked);
  });

  it.each([null, "text", {}, { config: null }, { config: { keys: ["a", "b"] } }, { config: { keys: "a" } }])(
    "has no settings for %j",
    (m) => {
      expect(manifestSettings(m)).toEqual([]);
    },
  );

  it("counts a required setting holding only blanks as missing", () => {
    const settings = manifestSettings(manifest);
    const filled = new Map([["api_secret", "k"]]);
    expect(requiredSettingsMissing(settings, filled)).toBe(false);
    expect(requiredSettingsMissing(settings, new Map([["api_secret", "  \t"]]))).toBe(true);
    expect(requiredSettingsMissing(settings, new Map())).toBe(true);
  });
});

describe("configuration values", () => {
  it("shows every stored value as text", () => {
    const values = configValues({ a: "x", b: null, c: 5, d: true, e: { k: 1 }, f: [1, "2"], g: "" });
    expect(Object.fromEntries(values)).toEqual({
      a: "x",
      b: "",
      c: "5",
      d: "true",
      e: '{"k":1}',
      f: '[1,"2"]',
      g: "",
    });
  });

  it.each([null, [1, 2], "text", 5])("gives no values for a stored %j", (stored) => {
    expect(configValues(stored).size).toBe(0);
  });

  const settings = manifestSettings({
    config: { keys: { api_secret: { required: true }, count: {}, nested: {}, list: {}, fresh: {} } },
  });

  it("saves the fields as texts and every other stored value unchanged", () => {
    const stored = { api_secret: "old", count: 5, nested: { a: 1 }, list: [1], extra: 7, deep: { b: [2] } };
    const values = configValues(stored);
    values.set("api_secret", "new");
    values.set("list", "[1, 2]");
    values.set("fresh", "typed");
    expect(configToSave(stored, values, settings)).toEqual({
      api_secret: "new",
      count: "5",
      nested: { a: 1 },
      list: "[1, 2]",
      extra: 7,
      deep: { b: [2] },
      fresh: "typed",
    });
  });

  it("saves only the fields when nothing usable was stored", () => {
    const values = new Map([["api_secret", "k"]]);
    expect(configToSave([1, 2], values, settings)).toEqual({ api_secret: "k" });
    expect(configToSave(null, new Map(), settings)).toEqual({});
  });

  it("keeps a stored key named __proto__ as data", () => {
    const stored = JSON.parse('{"__proto__": {"polluted": true}, "other": 1}');
    const body = configToSave(stored, configValues(stored), settings);
    expect(JSON.parse(JSON.stringify(body))).toEqual(stored);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
