// Searches the open skills directory through its command-line tool and shows
// the tool's output exactly as it printed it.
import { useEffect, useRef, useState } from "react";
import { Search } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import { ErrorLine } from "./ErrorLine";
import { searchDirectory } from "./skillsLogic";

const Code = ({ children }: { children: string }) => (
  <code className="rounded bg-muted px-1 py-0.5 font-mono text-xs">{children}</code>
);

export function SkillSearchTab() {
  const [query, setQuery] = useState("");
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [output, setOutput] = useState<string | null>(null);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const trimmed = query.trim();

  const search = async () => {
    if (trimmed === "") {
      setError("Enter a search query.");
      return;
    }
    setSearching(true);
    setError(null);
    setOutput(null);
    try {
      const answer = await commands.skillsCliFind(trimmed);
      if (mounted.current) setOutput(answer === "" ? "No output from skills find." : answer);
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      if (mounted.current) setSearching(false);
    }
  };

  return (
    <div className="mx-auto flex w-full max-w-[900px] flex-col gap-4 px-4 py-4">
      <div className="flex items-start gap-4">
        <div className="flex flex-col gap-1">
          <h2 className="text-base font-semibold">Find Skills ({searchDirectory.name})</h2>
          <p className="text-sm text-muted-foreground">
            Search the open agent skills ecosystem using <Code>npx skills find</Code>.
          </p>
        </div>
        <a
          href={searchDirectory.url}
          target="_blank"
          rel="noopener noreferrer"
          className="ml-auto shrink-0 text-sm text-primary hover:underline"
        >
          Open {searchDirectory.name} ↗
        </a>
      </div>

      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-2">
          <div className="relative flex-1">
            <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
            <Input
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  if (!searching) void search();
                }
              }}
              placeholder={'e.g. "react performance", "pr review"'}
              aria-label="Search skills"
              className="w-full pl-8"
            />
          </div>
          <Button disabled={searching} onClick={() => void search()}>
            {searching ? "Searching..." : "Search"}
          </Button>
        </div>
        <p className="text-xs text-muted-foreground" data-testid="search-command">
          Runs <Code>{`npx skills find ${trimmed === "" ? "[query]" : trimmed}`}</Code> on your system.
        </p>
        <ErrorLine error={error} />
      </div>

      <div className="rounded-md border bg-muted/30 p-3">
        {output !== null ? (
          <pre className="font-mono text-xs break-words whitespace-pre-wrap" data-testid="search-output">
            {output}
          </pre>
        ) : (
          <p className="text-sm text-muted-foreground">
            Enter a query above to search for skills. Results from <Code>npx skills find</Code> will appear here.
          </p>
        )}
      </div>
    </div>
  );
}
