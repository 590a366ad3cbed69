// The language-model usage log of the project: totals, tokens per day and the records.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router";
import { FileText, RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { logsList } from "@/platform/commands";
import type { LLMLogEntry } from "@/platform/types";
import { useStorage } from "@/window/storage/StorageContext";
import {
  LOG_LIMIT,
  barHeights,
  chartData,
  contextCell,
  costCell,
  costPerTokenCell,
  formatCost,
  formatTime,
  formatTokens,
  providerLabel,
  tokensCell,
  usageTotals,
  type ChartPoint,
} from "./usageLog";

function LoadingPlaceholder() {
  return (
    <div className="flex flex-col gap-4 p-6" data-testid="logs-loading">
      <div className="h-8 w-64 animate-pulse rounded-md bg-muted" />
      {Array.from({ length: 5 }, (_, i) => (
        <div key={i} className="h-10 animate-pulse rounded-md bg-muted" />
      ))}
    </div>
  );
}

function UsageChart({ points }: { points: ChartPoint[] }) {
  const heights = barHeights(points);
  return (
    <Card className="gap-3 py-4" data-testid="usage-chart">
      <CardHeader>
        <CardTitle className="text-sm">Usage Over Last 30 Days</CardTitle>
      </CardHeader>
      <CardContent>
        <div className="flex h-[50px] items-end gap-1">
          {points.map((p, i) => (
            <div
              key={p.date}
              className="min-w-[3px] flex-1 rounded-t-sm bg-primary/70 hover:bg-primary"
              style={{ height: `${heights[i]}%` }}
              title={`${p.label}: ${formatTokens(p.tokens)} tokens`}
              data-testid="usage-bar"
            />
          ))}
        </div>
        <div className="mt-1 flex justify-between text-xs text-muted-foreground">
          <span data-testid="chart-first-label">{points[0]?.label}</span>
          <span data-testid="chart-last-label">{points[points.length - 1]?.label}</span>
        </div>
      </CardContent>
    </Card>
  );
}

function ContextCellView({ record }: { record: LLMLogEntry }) {
  const cell = contextCell(record);
  if (cell.ruleId === null && cell.session === null) {
    return <span className="text-muted-foreground">{cell.type ?? "—"}</span>;
  }
  return (
    <span className="flex flex-wrap items-center gap-x-2">
      {cell.ruleId !== null && <span className="font-mono text-xs">{cell.ruleId}</span>}
      {cell.session !== null && (
        <Link to={cell.session.path} className="text-primary underline-offset-2 hover:underline">
          {cell.session.text}
        </Link>
      )}
    </span>
  );
}

const th = "sticky top-0 z-10 h-9 bg-background px-3 text-left font-medium whitespace-nowrap text-muted-foreground";
const td = "px-3 py-2 align-middle";

function LogsTable({ records }: { records: LLMLogEntry[] }) {
  return (
    <div className="min-h-0 flex-1 overflow-auto rounded-lg border" data-testid="logs-table">
      <table className="w-full text-sm">
        <thead className="[&_th]:border-b">
          <tr>
            <th className={th}>Time</th>
            <th className={th}>Provider</th>
            <th className={th}>Model</th>
            <th className={th}>Context</th>
            <th className={`${th} text-right`}>Tokens</th>
            <th className={`${th} text-right`}>Cost/token</th>
            <th className={`${th} text-right`}>Cost</th>
          </tr>
        </thead>
        <tbody>
          {records.map((r, i) => {
            const tokens = tokensCell(r);
            const perToken = costPerTokenCell(r);
            const cost = costCell(r);
            return (
              <tr key={`${r.id}-${i}`} className="border-b last:border-0 hover:bg-muted/50" data-testid="log-row">
                <td className={`${td} whitespace-nowrap`}>{formatTime(r.timestamp)}</td>
                <td className={td}>{providerLabel(r.provider)}</td>
                <td className={`${td} font-mono text-xs`}>{r.model}</td>
                <td className={td}>
                  <ContextCellView record={r} />
                </td>
                <td className={`${td} text-right tabular-nums`} title={tokens.title ?? undefined}>
                  {tokens.text}
                </td>
                <td className={`${td} text-right tabular-nums`} title={perToken.title ?? undefined}>
                  {perToken.text}
                </td>
                <td className={`${td} text-right tabular-nums`} title={cost.title ?? undefined}>
                  {cost.text}
                  {cost.estimated && <span className="ml-0.5 text-muted-foreground">~</span>}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function LogsPage() {
  const { storagePathForBackend } = useStorage();
  const [records, setRecords] = useState<LLMLogEntry[]>([]);
  const [loading, setLoading] = useState(true);
  // Only the latest load's answer is kept: an earlier one may belong to another folder.
  const latest = useRef(0);

  const load = useCallback(async () => {
    const mine = ++latest.current;
    setLoading(true);
    try {
      const list = await logsList({ storagePath: storagePathForBackend, limit: LOG_LIMIT });
      if (mine === latest.current) setRecords(Array.isArray(list) ? list : []);
    } catch (error) {
      console.error("Failed to load LLM logs:", error);
    } finally {
      if (mine === latest.current) setLoading(false);
    }
  }, [storagePathForBackend]);

  useEffect(() => {
    void load();
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, no node: it ends the loads under way
      latest.current++;
    };
  }, [load]);

  const totals = useMemo(() => usageTotals(records), [records]);
  const points = useMemo(() => chartData(records), [records]);

  if (loading) {
    return (
      <div className="h-full select-none overflow-auto" data-testid="logs-page">
        <LoadingPlaceholder />
      </div>
    );
  }

  return (
    <div className="flex h-full select-none flex-col gap-4 overflow-hidden p-6" data-testid="logs-page">
      <div className="flex shrink-0 items-center justify-between">
        <h1 className="flex items-center gap-2 text-2xl font-semibold tracking-tight">
          <FileText className="size-6" />
          LLM Usage Logs
        </h1>
        <Button variant="outline" size="sm" onClick={() => void load()}>
          <RefreshCw />
          Refresh
        </Button>
      </div>

      <div className="grid shrink-0 grid-cols-2 gap-4">
        <Card className="gap-2 py-4" data-testid="total-tokens">
          <CardHeader>
            <CardTitle>Total Tokens</CardTitle>
            <CardDescription>Total tokens used across all logged requests (from last 500 logs)</CardDescription>
          </CardHeader>
          <CardContent>
            <div className="text-2xl font-bold">
              {formatTokens(totals.tokens)} <span className="text-sm font-normal text-muted-foreground">tokens</span>
            </div>
            <div className="text-xs text-muted-foreground">{records.length} requests logged</div>
          </CardContent>
        </Card>
        <Card className="gap-2 py-4" data-testid="total-cost">
          <CardHeader>
            <CardTitle>Total Cost</CardTitle>
            <CardDescription>Estimated cost across all logged requests (from last 500 logs)</CardDescription>
          </CardHeader>
          <CardContent>
            <div className="text-2xl font-bold">
              {formatCost(totals.costUsd)} <span className="text-sm font-normal text-muted-foreground">USD</span>
            </div>
            <div className="text-xs text-muted-foreground">Based on provider pricing</div>
          </CardContent>
        </Card>
      </div>

      {points.length > 0 && (
        <div className="shrink-0">
          <UsageChart points={points} />
        </div>
      )}

      {records.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted-foreground" data-testid="logs-empty">
          No LLM usage logged yet. Execute an agent or use chat to see logs.
        </p>
      ) : (
        <LogsTable records={records} />
      )}
    </div>
  );
}

export default LogsPage;
