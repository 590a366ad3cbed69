// The root of a window's interface: the hash router with every route.
import { lazy, useEffect } from "react";
import { HashRouter, Navigate, Route, Routes, useNavigate } from "react-router";
import { isInsideShell, listen } from "@/platform/bridge";
import { ShellLayout } from "@/shell/layout/ShellLayout";
import { deepLinkPath } from "@/shell/layout/headerLogic";
import { routerPersistStore } from "@/shell/router/RouterPersistStore";
import { installLinkHandler } from "./links";

// Screens other than the first load when first shown (the layout's Suspense
// keeps the header up meanwhile).
const SettingsPage = lazy(() =>
  import("@/shell/settings/SettingsPage").then((m) => ({ default: m.SettingsPage })),
);

const ModelsModeLayout = lazy(() => import("@/models/ModelsModeProvider"));
const ModelsCatalogScreen = lazy(() => import("@/models/ModelsCatalogScreen"));
const ModelDetailScreen = lazy(() => import("@/models/ModelDetailScreen"));
const ModelTesterScreen = lazy(() => import("@/models/ModelTesterScreen"));
const SessionsPage = lazy(() => import("@/chat/SessionPages").then((m) => ({ default: m.SessionsPage })));
const SessionPage = lazy(() => import("@/chat/SessionPages").then((m) => ({ default: m.SessionPage })));

/** Screens that later parts of the interface fill in. */
function Pending() {
  return null;
}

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

/** The update offer; filled in with the updates screen. */
function UpdateBanner() {
  return null;
}

export function AppRoutes() {
  return (
    <Routes>
      <Route element={<ShellLayout />}>
        <Route index element={<IndexRedirect />} />
        <Route path="file-mode/*" element={<Pending />} />
        <Route path="session-mode" element={<SessionsPage />} />
        <Route path="session-mode/:id" element={<SessionPage />} />
        <Route path="skills-mode" element={<Pending />} />
        <Route path="skills-mode/:skillId" element={<Pending />} />
        <Route element={<ModelsModeLayout />}>
          <Route path="models-mode" element={<ModelsCatalogScreen />} />
          <Route path="models-mode/:modelId/test" element={<ModelTesterScreen />} />
          <Route path="models-mode/:modelId" element={<ModelDetailScreen />} />
        </Route>
        <Route path="logs-mode" element={<Pending />} />
        <Route path="settings" element={<SettingsPage />} />
        <Route path="catalog-license-notice" element={<Pending />} />
        <Route path="catalog-legal-notice" element={<Navigate to="/catalog-license-notice" replace />} />
        <Route path="package-managers" element={<Pending />} />
        <Route path="brew-install" element={<Pending />} />
      </Route>
    </Routes>
  );
}

export function AppRoot() {
  useEffect(() => installLinkHandler(), []);
  return (
    <HashRouter>
      <UpdateBanner />
      <DeepLinkListener />
      <AppRoutes />
    </HashRouter>
  );
}

export default AppRoot;
