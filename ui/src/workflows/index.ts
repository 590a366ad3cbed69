// What other screens use of the workflows: the tab and its run panel, and the line a step runs.
export { runPanelShown, useWorkflowsTabState, WorkflowRunSidePanel, WorkflowsTab } from "./WorkflowsTab";
export { stepRunText } from "./runPanelLogic";
