// Lint rules of the interface, with the import rules that keep its layers pointing one way:
//   platform/  the bridge to the program; imports nothing of the interface
//   lib/       small helpers
//   window/    window-wide services: storage, toasts, router, links, work in progress
//   components/ shared pieces of screens
//   chat/, files/, models/, ... feature folders; one reaches only the features `reaches` lists
//              for it, and those only through their index
//   app/       the frame: layout, header, routes; nothing imports it
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const features = ["chat", "files", "installers", "logs", "models", "notices", "skills", "workflows"];

/** The features each feature builds on; any other it does not import. A piece two features share lives below them. */
const reaches = {
  chat: ["models"],
  files: ["chat", "models", "workflows"],
};

/** The import paths, by alias or relative, of a top folder and what is inside it. */
const folder = (name) => [`@/${name}`, `@/${name}/*`, `**/../${name}`, `**/../${name}/*`];

const noApp = { group: folder("app"), message: "Only the frame imports the frame." };
const noFeatures = {
  group: features.flatMap(folder),
  message: "Window-wide services and shared components know no screen.",
};

/** Import rules for the files under `dir`. */
function layer(dir, patterns) {
  return {
    files: [`src/${dir}/**/*.{ts,tsx}`],
    rules: { "no-restricted-imports": ["error", { patterns }] },
  };
}

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "src/files/fileTypes/tables.generated.ts"] },
  // A disable comment that no longer silences anything is itself a finding.
  { linterOptions: { reportUnusedDisableDirectives: "error" } },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // A leading "_" marks a parameter or binding kept for its place only.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" },
      ],
    },
  },
  layer("platform", [
    { regex: "^(@/(?!platform(/|$))|\\.\\./)", message: "The platform layer imports nothing of the interface." },
  ]),
  layer("lib", [noApp, noFeatures]),
  layer("window", [noApp, noFeatures]),
  layer("components", [noApp, noFeatures]),
  ...features.map((feature) =>
    layer(feature, [
      noApp,
      {
        group: features.filter((f) => f !== feature && !(reaches[feature] ?? []).includes(f)).flatMap(folder),
        message: `${feature}/ builds on ${(reaches[feature] ?? []).join(", ") || "no other screen"} only.`,
      },
      {
        group: features.filter((f) => f !== feature).map((f) => `@/${f}/*`),
        message: "Another screen's folder is reached through its index only.",
      },
      {
        group: features.filter((f) => f !== feature).flatMap((f) => [`**/../${f}`, `**/../${f}/*`]),
        message: "Another screen's folder is reached through its alias and index only.",
      },
    ]),
  ),
);
