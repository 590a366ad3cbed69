// The one way text from outside (READMEs, chat replies, file contents) is shown
// as markdown: plain CommonMark, raw HTML stays text, and only addresses with no
// scheme or with http, https, irc, ircs, mailto or xmpp survive (the renderer's
// defaults). Links never navigate the page: web and mail addresses open with the
// desktop's programs, the interface's own routes work as usual.
import { memo, type ComponentProps, type MouseEvent } from "react";
import Markdown, { type Components } from "react-markdown";
import { errorText } from "@/lib/format";
import { decideLink, openExternalUrl, OWN_LINK_ATTRIBUTE, reportLinkFailure } from "@/shell/app/links";
import { cn } from "@/lib/utils";

export interface SafeMarkdownProps {
  children: string;
  className?: string;
  /** Told the address of a link the desktop could not open and why; without it, a toast says so. */
  onLinkError?: (href: string, reason: string) => void;
  /** Replaces how code spans and blocks are drawn (the chat's path chips). */
  code?: Components["code"];
}

function SafeLink({
  href,
  onLinkError,
  children,
  node: _node,
  ...rest
}: ComponentProps<"a"> & { node?: unknown; onLinkError?: (href: string, reason: string) => void }) {
  const target = href ?? "";
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    const decision = decideLink(target);
    if (decision === "route") return;
    e.preventDefault();
    if (decision === "external") {
      openExternalUrl(target).catch((error) =>
        onLinkError ? onLinkError(target, errorText(error)) : reportLinkFailure(error),
      );
    }
  };
  return (
    <a {...rest} href={target} onClick={onClick} {...{ [OWN_LINK_ATTRIBUTE]: "" }}>
      {children}
    </a>
  );
}

export const SafeMarkdown = memo(function SafeMarkdown({
  children,
  className,
  onLinkError,
  code,
}: SafeMarkdownProps) {
  const components: Components = {
    a: (props) => <SafeLink {...props} onLinkError={onLinkError} />,
    ...(code ? { code } : {}),
  };
  return (
    <div className={cn("markdown-body", className)}>
      <Markdown components={components}>{children}</Markdown>
    </div>
  );
});
