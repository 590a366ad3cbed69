// A plain-words guide to Homebrew with its install button.
import { useEffect, useState, type ReactNode } from "react";
import { observer } from "mobx-react-lite";
import { Link } from "react-router";
import { AlertTriangle, ArrowLeft, Check, Download, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { BrewInstallStore } from "./BrewInstallStore";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-lg font-semibold">{title}</h2>
      {children}
    </section>
  );
}

const BENEFITS = [
  "Install AI models and open-source tools with one click from this app",
  "No need to copy-paste commands or worry about typos",
  "Everything stays up to date and organized",
  "Used by millions of developers—it's safe and well-maintained",
];

const InstallArea = observer(function InstallArea({ store }: { store: BrewInstallStore }) {
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center gap-4">
        {store.installed ? (
          <div className="flex items-center gap-2 text-lg font-semibold text-green-700 dark:text-green-400">
            <Check className="size-6" />
            Homebrew is installed
          </div>
        ) : (
          <Button size="lg" disabled={store.installing || store.checking} onClick={() => void store.install()}>
            <Download className={cn("size-5", store.installing && "animate-pulse")} />
            {store.installing ? "Installing…" : "Install Homebrew"}
          </Button>
        )}
        {store.checking && !store.installed && (
          <span className="flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2 className="size-4 animate-spin" />
            Checking status…
          </span>
        )}
        {store.waiting && (
          <span className="flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2 className="size-4 animate-spin" />
            Waiting for installation to complete…
          </span>
        )}
      </div>
      {store.log.length > 0 && (
        <div
          className="max-h-[200px] overflow-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap"
          data-testid="brew-install-log"
        >
          {store.log.join("\n")}
        </div>
      )}
    </div>
  );
});

export const BrewInstallPage = observer(function BrewInstallPage() {
  const [store] = useState(() => new BrewInstallStore());
  useEffect(() => {
    store.open();
    return () => store.dispose();
  }, [store]);

  return (
    <div className="h-full overflow-auto" data-testid="brew-install-page">
      <div className="mx-auto flex w-full max-w-[760px] flex-col gap-8 px-6 py-8">
        <div className="flex flex-col gap-3">
          <Link to="/" className="flex w-fit items-center gap-1 text-sm text-muted-foreground hover:text-foreground">
            <ArrowLeft className="size-4" />
            Back
          </Link>
          <h1 className="text-3xl font-semibold tracking-tight">Install Homebrew</h1>
          <p className="text-muted-foreground">
            A simple guide for installing the tools you need—no terminal experience required.
          </p>
        </div>

        <Section title="What is Homebrew?">
          <p className="leading-relaxed text-muted-foreground">
            Homebrew is a free, open-source tool that installs software on your computer with a single command. Think of
            it as an app store for developers.
          </p>
          <p className="leading-relaxed text-muted-foreground">
            This app uses Homebrew to install AI models and open-source tools for you, so you never have to use the
            terminal yourself.
          </p>
        </Section>

        <Section title="Why should you install it?">
          <ul className="flex list-disc flex-col gap-1.5 pl-5 text-muted-foreground">
            {BENEFITS.map((b) => (
              <li key={b}>{b}</li>
            ))}
          </ul>
        </Section>

        <Section title="What you'll see">
          <p className="text-muted-foreground">
            When you click Install below, a Terminal window will open and show something like this:
          </p>
          {/* The picture of the prompt is not shipped; its description stands in for it. */}
          <div
            role="img"
            aria-label="Terminal showing Homebrew install prompt"
            className="flex h-32 w-full max-w-[600px] items-center justify-center rounded-md border border-dashed text-sm text-muted-foreground"
          >
            Terminal showing Homebrew install prompt
          </div>
        </Section>

        <div
          role="note"
          className="flex gap-3 rounded-lg border border-amber-500/40 bg-amber-500/10 p-4 text-sm text-amber-900 dark:text-amber-200"
        >
          <AlertTriangle className="mt-0.5 size-5 shrink-0" />
          <div className="flex flex-col gap-2">
            <p className="font-semibold">Important: Don&apos;t press anything yet!</p>
            <p>
              The terminal will show:{" "}
              <code className="rounded bg-background/60 px-1 font-mono">
                Press RETURN/ENTER to continue or any other key to abort:
              </code>
              <br />
              <strong>Press Enter (Return)</strong> to continue the installation. Do not press any other key—that would
              cancel the install. Just hit Enter and follow the prompts (you may need to enter your password).
            </p>
          </div>
        </div>

        <Section title="Ready to install?">
          <p className="text-muted-foreground">
            Installation takes about 2–5 minutes. The Terminal will open—just press Enter when prompted, enter your
            password if asked, and wait for it to finish.
          </p>
          <InstallArea store={store} />
        </Section>
      </div>
    </div>
  );
});

export default BrewInstallPage;
