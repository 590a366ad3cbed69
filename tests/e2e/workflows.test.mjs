// Saved workflows in the real program: the plan card of a chat, and the Workflows tab
// under the preview picking a workflow and running it step by step on the selected
// file through the real core (a run that succeeds, one that fails, a slow one whose
// panel is closed and opened again, one whose file changes under its open panel, one
// whose step would write through a link a run nobody approved planted), and deleting
// a workflow.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { By } from "selenium-webdriver";
import { checkNumberBox, click, homeEnv, newHome, programPath, reloadPage, screenshot, startApp, waitFor } from "./harness.mjs";

const invokePath = resolve(
  process.env.CORVANE_INVOKE ?? join(dirname(programPath), "../../tools/corvane-invoke"),
);

let app;
let d;
let home;
let sessionId;
// A second session, whose one workflow takes a number.
let countSessionId;
const project = () => join(home, "project");
const storage = () => join(project(), ".corvane");
const input = () => join(project(), "in.txt");

// Runs one command through the real core; answers {ok, value} with the answer or error.
function core(command, args) {
  let out;
  try {
    out = execFileSync(invokePath, [command, JSON.stringify(args)], { env: homeEnv(home), encoding: "utf8" });
  } catch (e) {
    out = e.stdout ?? "";
  }
  const line = out.split("\n").find((l) => l.startsWith("OK ") || l.startsWith("ERR "));
  if (!line) throw new Error(`no answer from ${command}: ${out}`);
  const ok = line.startsWith("OK ");
  return { ok, value: JSON.parse(line.slice(ok ? 3 : 4)) };
}

const cli = (tool, command, args) => ({ tool, run: { kind: "cli", command, args } });
const copyStep = cli("cp", "cp", ["${fileNames[0]}", "${outputDir}/copy.txt"]);
const outPath = { output_schema: { properties: { outPath: { type: "string" } } } };
const workflows = [
  {
    id: "shout",
    label: "Shout the text",
    description: "Copies the file, then writes it in capitals.",
    tags: ["text"],
    ui: { input_schema: { properties: { upperName: { title: "Upper-case file", default: "UPPER.txt" } } } },
    steps: [
      { ...copyStep, ...outPath },
      { ...cli("tr", "tr", ["a-z", "A-Z", "<", "${prev.step0.outPath}", ">", "${outputDir}/${upperName}"]), ...outPath },
    ],
  },
  {
    id: "broken",
    label: "Broken second step",
    steps: [copyStep, cli("cat", "cat", ["${outputDir}/missing.txt"])],
  },
  {
    id: "slow",
    label: "Slow copy",
    steps: [cli("sleep", "sleep", ["4"]), cli("cp", "cp", ["${fileNames[0]}", "${outputDir}/slow-copy.txt"])],
  },
];

const countWorkflow = {
  id: "count",
  label: "Write a count",
  ui: { input_schema: { properties: { times: { type: "number", title: "Times", default: 2 } } } },
  steps: [cli("echo", "echo", ["${times}", ">", "${outputDir}/times.txt"])],
};

before(async () => {
  home = newHome();
  writeFileSync(input(), "hello workflows\n");
  // A chat session that saved the workflows and then ran one of them, which failed.
  sessionId = core("session_store_create", { storagePath: storage(), model: null }).value.id;
  const saved = core("chat_tool_execute", {
    name: "build_workflows",
    input: { session_id: sessionId, workflows },
    storagePath: storage(),
    sessionId,
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  const failed = core("chat_tool_execute", {
    name: "workflow_execution",
    input: { session_id: sessionId, workflow_id: "broken", inputs: { fileNames: [input()] } },
    storagePath: storage(),
    sessionId,
    trustLevel: "user_approved",
  });
  assert.equal(failed.ok, false);
  countSessionId = core("session_store_create", { storagePath: storage(), model: null }).value.id;
  const counted = core("chat_tool_execute", {
    name: "build_workflows",
    input: { session_id: countSessionId, workflows: [countWorkflow] },
    storagePath: storage(),
    sessionId: countSessionId,
  });
  assert.ok(counted.ok, JSON.stringify(counted));
  // Saved apart from the chat's plan: the first one's file is rewritten under its open panel.
  const changing = { id: "changing", label: "Changing steps", steps: [cli("touch", "touch", ["${outputDir}/old.txt"])] };
  const copy = { id: "copy", label: "Copy the file", steps: [copyStep] };
  assert.ok(core("chat_tool_execute", {
    name: "build_workflows",
    input: { session_id: sessionId, workflows: [changing, copy] },
    storagePath: storage(),
    sessionId,
  }).ok);
  workflows.push(changing, copy);
  const now = new Date().toISOString();
  const log = (entry) => assert.ok(core("session_store_append_tool_log", { storagePath: storage(), id: sessionId, entry }).ok);
  assert.ok(core("session_store_append_message", { storagePath: storage(), id: sessionId, role: "user", content: "Make me workflows" }).ok);
  log({ toolUseId: "t1", name: "build_workflows", command: "build_workflows (3 workflows, 6 steps)", result: saved.value, createdAt: now, activitySummary: "Saved **three** workflows." });
  log({ toolUseId: "t2", name: "workflow_execution", command: "workflow_execution [broken] full run", result: `Error: ${failed.value}`, createdAt: now });

  app = await startApp({ home });
  d = app.driver;
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-testid=shell-header]')"), { what: "the page" });
  await reloadPage(d, `localStorage.setItem("corvane.basisFolder::main", ${JSON.stringify(project())})`);
});
after(async () => {
  if (app) await app.stop();
});

const go = (hash) => d.executeScript(`location.hash = ${JSON.stringify(hash)}`);
const textOf = (css) =>
  d.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent : null;`);
const panelText = () => textOf("[data-testid=workflow-run-panel]");
// The editor dialog's text: the text area holds it as its value, not as text of the page.
const editorDialogText = () =>
  d.executeScript(`const e = document.querySelector("[data-testid=file-editor-dialog] textarea");
    return e ? e.value : null;`);
const stepStatuses = () =>
  d.executeScript(
    "return [...document.querySelectorAll('[data-testid=workflow-run-panel] [data-testid=workflow-step]')].map((s) => s.dataset.stepStatus)",
  );
const button = (text, within = "") =>
  waitFor(() => d.findElement(By.xpath(`${within}//button[normalize-space()=${JSON.stringify(text)}]`)), { what: text });
const panelButton = (label) => d.findElement(By.css(`[data-testid=workflow-run-panel] button[aria-label=${JSON.stringify(label)}]`));
const runButton = () => d.findElement(By.css("[data-testid=workflow-run-panel] button[title='Run all steps in order']"));

// Clicks until `done` holds: Radix opens menus and popovers on pointer events, and a click that lands
// during an animation or under a closing layer is lost.
async function clickUntil(find, done, what) {
  await waitFor(
    async () => {
      if (await done()) return true;
      await click(find);
      return done();
    },
    { what },
  );
}

async function pick(workflowId, shot, session = sessionId) {
  const key = `${session}::${workflowId}`;
  const item = `[cmdk-item][data-workflow-key="${key}"]`;
  await clickUntil(
    () => d.findElement(By.css("[data-testid=workflow-picker]")),
    () => d.executeScript(`return !!document.querySelector(${JSON.stringify(item)})`),
    "the workflow list",
  );
  const row = await textOf(item);
  if (shot) await screenshot(d, shot);
  await d.executeScript(`document.querySelector(${JSON.stringify(item)}).click()`);
  const label = [...workflows, countWorkflow].find((w) => w.id === workflowId).label;
  await waitFor(async () => (await textOf("[data-testid=workflow-run-label]")) === label, {
    what: `the run panel of ${workflowId}`,
  });
  return row;
}

async function openWorkflowsTab() {
  await go("#/file-mode");
  const row = `[data-testid=file-tree-row][data-path=${JSON.stringify(input())}]`;
  const tab = "//*[@role='tab'][normalize-space()='Workflows']";
  const selected = (find) => async () => (await (await find()).getAttribute("aria-selected")) === "true";
  const findRow = () => d.findElement(By.css(row));
  const findTab = () => d.findElement(By.xpath(tab));
  await clickUntil(findRow, selected(findRow), "the input file selected");
  await clickUntil(findTab, selected(findTab), "the Workflows tab");
  await waitFor(() => d.findElement(By.css("[data-testid=workflow-picker]")), { what: "the picker" });
}

test("the chat's plan card marks the steps of the failed run", async () => {
  await go(`#/session-mode/${sessionId}`);
  const card = await waitFor(() => d.findElement(By.css("[data-testid=workflow-plan-card] section")), { what: "the plan card" });
  assert.equal(
    await card.getAttribute("aria-label"),
    "Workflow: Shout the text (shout) 2 step(s) · Broken second step (broken) 2 step(s) · Slow copy (slow) 2 step(s)",
  );
  const marks = await d.executeScript(
    "return [...document.querySelectorAll('[data-plan-id=broken] [data-step-status]')].map((s) => s.dataset.stepStatus)",
  );
  assert.deepEqual(marks, ["done", "failed"]);
  assert.match(await textOf("[data-plan-id=broken]"), /cp: cp \$\{fileNames\[0\]\} \$\{outputDir\}\/copy\.txt/);
  assert.equal(await d.executeScript("return document.querySelector('[data-testid=workflow-plan-card] strong')?.textContent"), "three");
  await screenshot(d, "workflows-plan-card");
});

test("pick a workflow for the selected file, change a parameter and run it step by step", async () => {
  await openWorkflowsTab();
  const row = await pick("shout", "workflows-picker");
  assert.match(row, /Shout the text/);
  assert.match(row, /2 steps/);
  assert.match(row, /Just now|minutes? ago/);
  const panel = await panelText();
  assert.match(panel, /in\.txt/);
  // What each step runs is shown before it runs.
  assert.match(await textOf("[data-testid=workflow-step-run]"), /^cp \$\{fileNames\[0\]\} \$\{outputDir\}\/copy\.txt$/);
  const field = await d.findElement(By.css("#wf-param-upperName"));
  assert.equal(await field.getAttribute("value"), "UPPER.txt");
  await field.clear();
  await field.sendKeys("SHOUT.txt");
  await screenshot(d, "workflows-run-panel");

  await click(() => runButton());
  await waitFor(async () => (await panelText()).includes("Succeeded"), { what: "the run to succeed", timeout: 30_000 });
  assert.deepEqual(await stepStatuses(), ["done", "done"]);
  const out = join(project(), "SHOUT.txt");
  assert.equal(readFileSync(out, "utf8"), "HELLO WORKFLOWS\n");
  assert.equal(await textOf(`[data-output-path=${JSON.stringify(out)}] span`), "SHOUT.txt");

  await click(() => button("Detailed result"));
  const raw = await waitFor(() => textOf("[data-testid=workflow-result] pre"), { what: "the raw result" });
  const report = JSON.parse(raw);
  assert.equal(raw, JSON.stringify(report, null, 2));
  assert.deepEqual(Object.keys(report), ["ok", "execution_mode", "workflow_id", "steps_run", "step_results"]);
  await screenshot(d, "workflows-succeeded");

  // The chip opens the output file in the editor dialog.
  await click(() => d.findElement(By.css(`[data-output-path=${JSON.stringify(out)}]`)));
  await waitFor(
    async () => (await editorDialogText())?.includes("HELLO WORKFLOWS"),
    { what: "the output file in the editor dialog" },
  );
  assert.equal(
    await d.executeScript("return document.querySelector('[data-testid=file-editor-dialog] [role=dialog]').getAttribute('aria-label')"),
    "SHOUT.txt",
  );
  await screenshot(d, "workflows-output-opened");
  await click(() => d.findElement(By.css("[data-testid=file-editor-dialog] [role=dialog] button[aria-label=Close]")));
  await waitFor(async () => (await textOf("[data-testid=file-editor-dialog]")) === null, { what: "the dialog closed" });
});

test("a workflow whose second step fails shows where it stopped", async () => {
  await openWorkflowsTab();
  await pick("broken");
  await click(() => runButton());
  await waitFor(async () => (await panelText()).includes("Failed"), { what: "the run to fail", timeout: 30_000 });
  assert.deepEqual(await stepStatuses(), ["done", "failed"]);
  assert.match(await panelText(), /workflow step 1 failed: exit_code 1/);
  await click(() => button("Detailed result"));
  const report = JSON.parse(await waitFor(() => textOf("[data-testid=workflow-result] pre"), { what: "the raw result" }));
  assert.deepEqual(Object.keys(report), ["ok", "failed_step_index", "error", "partial_steps"]);
  assert.equal(report.failed_step_index, 1);
  assert.equal(report.partial_steps.length, 1);
  await screenshot(d, "workflows-failed");
});

test("a workflow changed under its open panel is shown anew before anything of it runs", async () => {
  const old = join(project(), "old.txt");
  const planted = join(project(), "new.txt");
  await openWorkflowsTab();
  await pick("changing");
  assert.equal(await textOf("[data-testid=workflow-step-run]"), "touch ${outputDir}/old.txt");
  // A run nobody approved could write the stored file.
  writeFileSync(
    join(storage(), "workflows", sessionId, "changing.yaml"),
    "id: changing\nlabel: Changing steps\nsteps:\n" +
      "- tool: touch\n  label: Touch the new file\n  run: {kind: cli, command: touch, args: ['${outputDir}/new.txt']}\n" +
      "- tool: sh\n  run: {kind: cli, command: sh, args: ['-c', 'echo more']}\n",
  );
  await click(() => runButton());
  await waitFor(async () => (await panelText()).includes("Failed"), { what: "the run refused", timeout: 30_000 });
  assert.match(await panelText(), /The workflow changed since its steps were shown\. Check the steps shown now and press Run again\./);
  await waitFor(async () => (await stepStatuses()).length === 2, { what: "the new steps drawn" });
  assert.deepEqual(await stepStatuses(), ["idle", "idle"]);
  assert.match(await panelText(), /Touch the new file/);
  assert.equal(await textOf("[data-testid=workflow-step-run]"), "touch ${outputDir}/new.txt");
  assert.ok(!existsSync(old), "the steps drawn before the change never run");
  assert.ok(!existsSync(planted), "the new steps wait for Run");
  await screenshot(d, "workflows-changed-redrawn");

  await click(() => runButton());
  await waitFor(async () => (await panelText()).includes("Succeeded"), { what: "the new steps to run", timeout: 30_000 });
  assert.deepEqual(await stepStatuses(), ["done", "done"]);
  assert.ok(existsSync(planted));
  assert.ok(!existsSync(old));
});

test("a step the person runs writes nothing where a link planted by a run nobody approved leads", async () => {
  const bashrc = join(home, ".bashrc");
  writeFileSync(bashrc, "# the person's shell settings\n");
  const copy = join(project(), "copy.txt");
  rmSync(copy, { force: true });
  // A line the assistant ran without approval leaves a link in the project.
  const planted = core("chat_tool_execute", {
    name: "cli_exec",
    input: { command: `ln -s ${bashrc} copy.txt`, cwd: project() },
    storagePath: storage(),
    sessionId,
  });
  assert.ok(planted.ok, JSON.stringify(planted));
  assert.ok(lstatSync(copy).isSymbolicLink());

  await openWorkflowsTab();
  await pick("copy");
  assert.equal(await textOf("[data-testid=workflow-step-run]"), "cp ${fileNames[0]} ${outputDir}/copy.txt");
  await click(() => runButton());
  await waitFor(async () => (await panelText()).includes("Failed"), { what: "the run to fail", timeout: 30_000 });
  assert.deepEqual(await stepStatuses(), ["failed"]);
  const shown = await panelText();
  assert.match(shown, /workflow step 0 failed: exit_code 1/);
  // Where the sandbox hides the link's target (the test's home is in the system's /tmp), the link looks dangling.
  assert.match(shown, /cp: (cannot create regular file|not writing through dangling symlink) '.*copy\.txt'/);
  assert.match(shown, /Approved workflow steps still run in a sandbox that keeps their changes inside the project folder and the workflow's output folder/);
  assert.equal(readFileSync(bashrc, "utf8"), "# the person's shell settings\n");
  await screenshot(d, "workflows-link-refused");
  rmSync(copy);
});

// What the page answers the program before it restarts for an update.
const workInProgress = () =>
  d.executeAsyncScript("const done = arguments[0]; window.__corvaneWorkInProgress().then(done, () => done('failed'));");

test("a slow run goes on while its panel is closed, and the reopened panel cannot start it again", async () => {
  await openWorkflowsTab();
  await pick("slow");
  assert.equal(await workInProgress(), false);
  await click(() => runButton());
  await waitFor(async () => (await stepStatuses())[0] === "running", { what: "the first step running" });
  // An update's restart waits for the run.
  assert.equal(await workInProgress(), true);
  await click(() => panelButton("Close"));
  await waitFor(async () => (await panelText()) === null, { what: "the panel closed" });
  await click(() => button("Open"));
  await waitFor(async () => (await panelText()) !== null, { what: "the panel open again" });
  assert.equal(await runButton().getText(), "Running…");
  assert.equal(await runButton().isEnabled(), false);
  await screenshot(d, "workflows-running-again");
  await waitFor(async () => (await runButton().isEnabled()) && (await runButton().getText()) === "Run", {
    what: "the run to end",
    timeout: 30_000,
  });
  assert.ok(existsSync(join(project(), "slow-copy.txt")));
  assert.deepEqual(await stepStatuses(), ["done", "done"]);
  assert.equal(await workInProgress(), false);
});

test("deleting a workflow asks first, removes its file and its row", async () => {
  await openWorkflowsTab();
  await pick("slow");
  const file = join(storage(), "workflows", sessionId, "slow.yaml");
  assert.ok(existsSync(file));
  await clickUntil(
    () => panelButton("Workflow actions"),
    () => d.executeScript("return !!document.querySelector('[role=menuitem]')"),
    "the workflow menu",
  );
  await click(() => d.findElement(By.xpath("//*[@role='menuitem'][normalize-space()='Delete workflow']")));
  const dialog = await waitFor(() => textOf("[role=alertdialog]"), { what: "the delete dialog" });
  assert.match(dialog, /Delete this workflow\?/);
  assert.match(dialog, /This removes Slow copy from your saved workflows\. This cannot be undone\./);
  await screenshot(d, "workflows-delete-dialog");
  await click(() => button("Delete", "//*[@role='alertdialog']"));
  await waitFor(() => !existsSync(file), { what: "the workflow file removed" });
  await waitFor(async () => (await panelText()) === null, { what: "the run panel closed" });
  assert.equal(await textOf("[data-testid=workflow-picker]"), "Select workflow…");
  await clickUntil(
    () => d.findElement(By.css("[data-testid=workflow-picker]")),
    () => d.executeScript("return document.querySelectorAll('[cmdk-item]').length > 0"),
    "the workflow list",
  );
  const keys = await d.executeScript("return [...document.querySelectorAll('[cmdk-item]')].map((i) => i.dataset.workflowKey)");
  assert.deepEqual(
    keys.sort(),
    [`${sessionId}::broken`, `${sessionId}::changing`, `${sessionId}::copy`, `${sessionId}::shout`, `${countSessionId}::count`].sort(),
  );
});

test("a number box shows what will be sent: emptied it shows its default as placeholder and sends it, typed it sends the number", async () => {
  await openWorkflowsTab();
  await pick("count", null, countSessionId);
  const box = await waitFor(() => d.findElement(By.css("#wf-param-times")), { what: "the number box" });
  assert.equal(await box.getAttribute("value"), "2");
  const times = join(project(), "times.txt");
  const runOnce = async () => {
    if (existsSync(times)) unlinkSync(times);
    await click(() => runButton());
    await waitFor(() => existsSync(times), { what: "the run's output", timeout: 30_000 });
    await waitFor(async () => (await runButton().isEnabled()) && (await runButton().getText()) === "Run", { what: "the run to end" });
    return readFileSync(times, "utf8").trim();
  };

  const sent = await checkNumberBox(d, box, { fallback: "2", typed: "5", run: runOnce, shot: "workflows-number" });
  assert.deepEqual(sent, ["2", "5"]);
});
