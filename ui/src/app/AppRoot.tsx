// The root of a window's interface: the hash router with every route.
import { lazy, useEffect } from "react";
import { HashRouter, Navigate, Route, Routes, useNavigate } from "react-router";
import { fileModeStore } from "@/files/FileModeStore";
import { mayReplaceEdits } from "@/files/selection/editing";
import { isInsideShell, listen } from "@/platform/bridge";
import { answerCloseQuestions } from "@/platform/window";
import { ShellLayout } from "@/app/layout/ShellLayout";
import { deepLinkPath } from "@/app/layout/headerLogic";
import { routerPersistStore } from "@/window/router/RouterPersistStore";
import { UpdateBanner } from "@/app/updates/UpdateBanner";
import { installLinkHandler } from "@/window/links";

// Screens other than the first load when first shown (the layout's Suspense
// keeps the header up meanwhile).
const SettingsPage = lazy(() => import("@/app/settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));

const ModelsModeLayout = lazy(() => import("@/models/ModelsModeProvider"));
const ModelsCatalogScreen = lazy(() => import("@/models/ModelsCatalogScreen"));
const ModelDetailScreen = lazy(() => import("@/models/ModelDetailScreen"));
const ModelTesterScreen = lazy(() => import("@/models/ModelTesterScreen"));
const SessionsPage = lazy(() => import("@/chat/SessionPages").then((m) => ({ default: m.SessionsPage })));
const SessionPage = lazy(() => import("@/chat/SessionPages").then((m) => ({ default: m.SessionPage })));
const FileModeScreen = lazy(() => import("@/files/FileModeScreen"));
const SkillsPage = lazy(() => import("@/skills/SkillsPage"));
const SkillDetailPage = lazy(() => import("@/skills/SkillDetailPage"));
const LogsPage = lazy(() => import("@/logs/LogsPage"));
const CatalogLicenseNotice = lazy(() => import("@/notices/CatalogLicenseNotice"));
const PackageManagersPage = lazy(() => import("@/installers/PackageManagersPage"));
const BrewInstallPage = lazy(() => import("@/installers/BrewInstallPage"));
const NotFoundNote = lazy(() => import("@/notices/NotFoundNote"));

/** Replaces "/" by the window's last Files location. */
export function IndexRedirect() {
  return <Navigate to={routerPersistStore.linkFor("file-mode")} replace />;
}

/** Opens the model page of every model deep link the core sends. */
export function DeepLinkListener() {
  const navigate = useNavigate();
  useEffect(() => {
    if (!isInsideShell()) return;
    let ended = false;
    let stop: (() => void) | null = null;
    listen<string>("deep-link-install", (e) => {
      const path = deepLinkPath(e.payload);
      if (path !== null) navigate(path, { replace: true });
    })
      .then((unlisten) => {
        if (ended) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    return () => {
      ended = true;
      stop?.();
    };
  }, [navigate]);
  return null;
}

export function AppRoutes() {
  return (
    <Routes>
      <Route element={<ShellLayout />}>
        <Route index element={<IndexRedirect />} />
        <Route path="file-mode/*" element={<FileModeScreen />} />
        <Route path="session-mode" element={<SessionsPage />} />
        <Route path="session-mode/:id" element={<SessionPage />} />
        <Route path="skills-mode" element={<SkillsPage />} />
        <Route path="skills-mode/:skillId" element={<SkillDetailPage />} />
        <Route element={<ModelsModeLayout />}>
          <Route path="models-mode" element={<ModelsCatalogScreen />} />
          <Route path="models-mode/:modelId/test" element={<ModelTesterScreen />} />
          <Route path="models-mode/:modelId" element={<ModelDetailScreen />} />
        </Route>
        <Route path="logs-mode" element={<LogsPage />} />
        <Route path="settings" element={<SettingsPage />} />
        <Route path="catalog-license-notice" element={<CatalogLicenseNotice />} />
        <Route path="catalog-legal-notice" element={<Navigate to="/catalog-license-notice" replace />} />
        <Route path="package-managers" element={<PackageManagersPage />} />
        <Route path="brew-install" element={<BrewInstallPage />} />
        {/* A location no screen serves keeps the header and a way back to Files. */}
        <Route path="*" element={<NotFoundNote />} />
      </Route>
    </Routes>
  );
}

export function AppRoot() {
  useEffect(() => installLinkHandler(), []);
  // Closing the window or quitting asks first about the Files screen's unsaved edits.
  useEffect(
    () =>
      answerCloseQuestions({
        unsaved: () => fileModeStore.hasUnsavedChanges,
        mayDiscard: () => mayReplaceEdits(),
      }),
    [],
  );
  return (
    <HashRouter>
      <UpdateBanner />
      <DeepLinkListener />
      <AppRoutes />
    </HashRouter>
  );
}

export default AppRoot;
