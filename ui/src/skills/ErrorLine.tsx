// A skills page's message area: the failure's text as it came, line breaks kept.
import { ErrorBanner } from "@/components/ErrorBox";

export function ErrorLine({ error, className }: { error: string | null; className?: string }) {
  return <ErrorBanner error={error} className={className} testId="skills-error" />;
}
