// Ended by a signal, the program goes as on Quit: a command the user approved
// ends with it, and what it would still have done never happens.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { click, screenshot, waitFor } from "./harness.mjs";
import { useChatPage } from "./chat-page.mjs";
import { event } from "./fakes/chat-server.mjs";

const ctx = useChatPage();

// A process that has ended but was not reaped yet counts as ended.
const runs = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

test("kill -TERM on the program ends an approved command before its later effect", async () => {
  const project = ctx.page.project();
  const command = "echo $$ > job.pid; sleep 4; touch late.txt";
  ctx.server.script("/chat/stream", [
    { write: event({ type: "pendingState", state: { kind: "approval" } }) },
    { write: event({ type: "pendingApproval", toolUseId: "t1", name: "cli_exec", input: { command, cwd: project } }) },
  ]);
  await ctx.page.newSession();
  await ctx.page.say("run the job");
  await click(() => waitFor(() => ctx.page.button("Approve"), { what: "the approval card" }), { what: "Approve" });
  const pidFile = join(project, "job.pid");
  await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, "utf8").trim() !== "", { what: "the job to start" });
  await screenshot(ctx.page.d, "signal-approved-job-running");
  const job = Number(readFileSync(pidFile, "utf8"));
  const program = ctx.page.app.pid;
  process.kill(program, "SIGTERM");
  await waitFor(() => !runs(program), { what: "the program to end" });
  await waitFor(() => !runs(job), { what: "the job to end with the program" });
  assert.ok(!existsSync(join(project, "late.txt")));
  // The program is gone; its driver goes without a goodbye.
  ctx.page.app.kill();
  ctx.page.app = null;
});
