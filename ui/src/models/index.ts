// What other screens use of the models: their stores, the install and run panels and the
// runtime dependency setup, and the readers of the core's catalog, install and tool records.
export { ActionRunPanel } from "./ActionRunPanel";
export * as catalogRecords from "./catalog";
export { InstallInfoBox } from "./InstallInfoBox";
export { InstallProgressPanel } from "./InstallProgressPanel";
export { installProgressStore } from "./InstallProgressStore";
export { modelActionsStore } from "./ModelActionsStore";
export { modelRunsStore, type ModelRun } from "./ModelRunsStore";
export { modelsStore } from "./ModelsStore";
export { RunOutcomeView } from "./RunOutcomeView";
export { RuntimeDepSetupDialog } from "./RuntimeDepSetupDialog";
export { runtimeDepFromError } from "./runtimeDeps";
