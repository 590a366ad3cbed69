// Installs a skill from a GitHub repository by a pasted install command or address.
import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import { useNavigate } from "react-router";
import { Check, Copy } from "lucide-react";
import { Button } from "@/components/ui/button";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import { useDraft } from "@/window/drafts";
import { useStorage } from "@/window/storage/StorageContext";
import { ErrorLine } from "./ErrorLine";
import {
  GITHUB_WEB_PREFIX,
  INSTALL_FORMATS,
  INVALID_FORMAT_TEXT,
  marketplace,
  parseSkillInstallCommand,
  searchDirectory,
  skillDetailPath,
  skillDirectoryLinks,
} from "./skillsLogic";

const COPIED_MS = 2000;

const PLACEHOLDER = [
  "Example: npx skills add acme-labs/agent-skills",
  `or: npx skills add ${GITHUB_WEB_PREFIX}owner/repo`,
  "or: npx skills add owner/repo --skill skillname",
].join("\n");

const HOW_IT_WORKS = [
  "Find a skill from any of the sources above",
  "Copy the install command or GitHub URL",
  'Paste it in the input above and click "Install Skill"',
  "The skill will be downloaded and extracted to your project",
];

export function RepositoryInstallTab() {
  const { storagePathForBackend: storagePath } = useStorage();
  const navigate = useNavigate();
  const [input, setInput] = useDraft("skills-install-from-url");
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const mounted = useRef(true);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    };
  }, []);

  const install = async () => {
    if (input.trim() === "") {
      setError("Paste an install command or GitHub URL");
      return;
    }
    if (storagePath === null) {
      setError("Select a folder first");
      return;
    }
    const parsed = parseSkillInstallCommand(input);
    if (parsed === null) {
      setError(INVALID_FORMAT_TEXT);
      return;
    }
    setInstalling(true);
    setError(null);
    try {
      const result = await commands.skillsInstallFromGithub({
        storagePath,
        owner: parsed.owner,
        repo: parsed.repo,
        path: "",
        shortName: parsed.skill ?? undefined,
      });
      if (!mounted.current) return;
      setInput("");
      navigate(skillDetailPath(result.skillName));
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      if (mounted.current) setInstalling(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      if (!installing) void install();
    }
  };

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      console.error("Failed to copy:", e);
      return;
    }
    if (!mounted.current) return;
    setCopied(true);
    if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => {
      copyTimer.current = null;
      setCopied(false);
    }, COPIED_MS);
  };

  return (
    <div className="mx-auto flex w-full max-w-[900px] flex-col gap-6 px-4 py-4">
      <section className="flex flex-col gap-2">
        <h2 className="text-base font-semibold">Install from GitHub or {marketplace.name}</h2>
        <p className="text-sm text-muted-foreground">
          Paste an install command from {marketplace.name} or {searchDirectory.name}, or from any skill repository
          hosted on GitHub.
        </p>
        <textarea
          rows={4}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={PLACEHOLDER}
          aria-label="Install command"
          spellCheck={false}
          className="w-full resize-y rounded-md border bg-transparent px-3 py-2 font-mono text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring"
        />
        <ErrorLine error={error} />
        <Button className="w-full" disabled={installing} onClick={() => void install()}>
          {installing ? "Installing..." : "Install Skill"}
        </Button>
      </section>

      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">Supported formats</h3>
        <ul className="flex flex-col gap-1" data-testid="install-formats">
          {INSTALL_FORMATS.map((format) => (
            <li key={format} className="group flex items-center gap-1 rounded-md hover:bg-accent">
              <button
                type="button"
                className="min-w-0 flex-1 truncate px-2 py-1 text-left font-mono text-xs"
                onClick={() => {
                  setInput(format);
                  setError(null);
                }}
              >
                {format}
              </button>
              <Button
                variant="ghost"
                size="icon"
                className="size-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
                title="Copy"
                aria-label={`Copy ${format}`}
                data-copied={copied}
                onClick={() => void copy(format)}
              >
                {copied ? <Check className="size-3.5 text-green-600" /> : <Copy className="size-3.5" />}
              </Button>
            </li>
          ))}
        </ul>
      </section>

      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">Explore communities &amp; marketplaces</h3>
        <div className="grid gap-2 sm:grid-cols-2" data-testid="skill-directories">
          {skillDirectoryLinks.map((link) => (
            <a
              key={link.url}
              href={link.url}
              target="_blank"
              rel="noopener noreferrer"
              className="group flex flex-col rounded-md border px-3 py-2 hover:bg-accent"
            >
              <span className="text-sm font-medium">
                {link.name}
                <span className="ml-1 opacity-0 group-hover:opacity-100" aria-hidden="true">
                  ↗
                </span>
              </span>
              <span className="text-xs text-muted-foreground">{link.description}</span>
            </a>
          ))}
        </div>
      </section>

      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">How it works</h3>
        <ol className="list-decimal space-y-1 pl-5 text-sm text-muted-foreground">
          {HOW_IT_WORKS.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ol>
      </section>
    </div>
  );
}
