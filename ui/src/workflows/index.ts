// What other screens use of the workflows: the tab and its run panel.
export { runPanelShown, useWorkflowsTabState, WorkflowRunSidePanel, WorkflowsTab } from "./WorkflowsTab";
