// The chat's card for saved workflow plans: each plan's steps with how far the runs
// that followed in the same chat got.
import { useMemo } from "react";
import { Circle, CircleDot, Workflow } from "lucide-react";
import type { ChatItem } from "./ChatSessionStore";
import { SafeMarkdown } from "@/components/SafeMarkdown";
import { Badge } from "@/components/ui/badge";
import { cn } from "@/lib/utils";
import {
  isUpdatedPlan,
  parsePlanResult,
  planStepStatuses,
  planStepText,
  planSummary,
  type PlanStepStatus,
  type WorkflowPlan,
} from "./planCard";

export interface WorkflowPlanCardProps {
  /** The tool log's result text. */
  result: string;
  activitySummary?: string;
  /** The session's timeline and this entry's place in it (stored entries only). */
  timeline?: readonly ChatItem[];
  index?: number;
  className?: string;
}

function StepMark({ status }: { status: PlanStepStatus }) {
  switch (status) {
    case "failed":
      return (
        <span role="img" aria-label="Step failed" className="mt-0.5 shrink-0 text-destructive">
          <Circle aria-hidden className="size-3.5 fill-current" />
        </span>
      );
    case "done":
      return <Circle aria-hidden className="mt-0.5 size-3.5 shrink-0 fill-muted-foreground text-muted-foreground" />;
    case "active":
      return <CircleDot aria-hidden className="mt-0.5 size-3.5 shrink-0 text-primary" />;
    default:
      return <Circle aria-hidden className="mt-0.5 size-3.5 shrink-0 text-muted-foreground" />;
  }
}

function StepList({ plan, statuses, heading }: { plan: WorkflowPlan; statuses: PlanStepStatus[]; heading: boolean }) {
  return (
    <div className="flex flex-col gap-1" data-plan-id={plan.id}>
      {heading && (
        <div className="text-xs font-semibold">
          {plan.label} ({plan.id})
        </div>
      )}
      <ol className="flex flex-col gap-1">
        {plan.steps.map((step, i) => {
          const status = statuses[i] ?? "pending";
          return (
            <li key={i} className="flex items-start gap-2 text-sm" data-step-status={status}>
              <StepMark status={status} />
              <span
                className={cn(
                  "min-w-0 break-words",
                  (status === "done" || status === "active") && "text-muted-foreground line-through",
                  status === "failed" && "text-destructive",
                )}
              >
                {planStepText(step)}
              </span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

export function WorkflowPlanCard({ result, activitySummary, timeline, index, className }: WorkflowPlanCardProps) {
  const parsed = useMemo(() => parsePlanResult(result), [result]);
  const statuses = useMemo(
    () => (parsed.kind === "plans" ? planStepStatuses(parsed.plans, timeline, index) : new Map()),
    [parsed, timeline, index],
  );
  const summary = (activitySummary ?? "").trim();
  const updated = timeline !== undefined && index !== undefined && isUpdatedPlan(timeline, index);

  return (
    <div className={cn("flex flex-col gap-2", className)} data-testid="workflow-plan-card">
      {parsed.kind === "plans" ? (
        <section
          aria-label={`Workflow: ${planSummary(parsed.plans)}`}
          className="flex flex-col gap-2 rounded-lg border bg-card px-3 py-2 text-sm"
        >
          <div className="flex items-center gap-2">
            <Workflow aria-hidden className="size-4 text-muted-foreground" />
            <span className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">Workflow</span>
            {updated && <Badge variant="secondary">Updated plan</Badge>}
          </div>
          <p className="text-xs text-muted-foreground">
            Saved for this chat. Run steps below in order; the Workflows tab lists the same files for reuse.
          </p>
          <div className="font-medium">{planSummary(parsed.plans)}</div>
          {parsed.plans.map((plan) => (
            <StepList
              key={plan.id}
              plan={plan}
              statuses={statuses.get(plan.id) ?? []}
              heading={parsed.plans.length > 1}
            />
          ))}
        </section>
      ) : (
        <div
          className="flex flex-col gap-1 rounded-lg border border-destructive/40 bg-card px-3 py-2 text-sm"
          role="group"
        >
          <div className="font-medium">{parsed.title}</div>
          <div className="text-xs break-words whitespace-pre-wrap text-muted-foreground">{parsed.detail}</div>
        </div>
      )}
      {summary !== "" && <SafeMarkdown className="text-sm text-muted-foreground">{summary}</SafeMarkdown>}
    </div>
  );
}
