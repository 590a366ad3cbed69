// The package installers page: which package managers are present, their installs
// and the output of the running one.
import { useEffect, useState } from "react";
import { observer } from "mobx-react-lite";
import { Check, Copy, Download, ExternalLink, RefreshCw, X } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { cn } from "@/lib/utils";
import type { PackageManagerStatus } from "@/platform/types";
import { PackageInstallersStore } from "./PackageInstallersStore";

const ManagerActions = observer(function ManagerActions({
  store,
  row,
}: {
  store: PackageInstallersStore;
  row: PackageManagerStatus;
}) {
  if (row.installed) return null;
  if (!row.installCommand) {
    return (
      <Button variant="outline" size="sm" onClick={() => void store.openInstallPage(row)}>
        <ExternalLink />
        Open install page
      </Button>
    );
  }
  const mine = store.installingId === row.id;
  return (
    <div className="flex items-center justify-end gap-1">
      <Button size="sm" disabled={store.installingId !== null} onClick={() => void store.install(row)}>
        <Download className={cn(mine && "animate-pulse")} />
        {mine ? "Installing…" : "Install"}
      </Button>
      <Button
        variant="ghost"
        size="sm"
        className="size-8 p-0"
        title="Copy install command"
        aria-label="Copy install command"
        onClick={() => void store.copyCommand(row)}
      >
        <Copy />
      </Button>
    </div>
  );
});

const StatusBadge = ({ row }: { row: PackageManagerStatus }) => (
  <div className="flex min-w-0 flex-col gap-1">
    {row.installed ? (
      <Badge variant="green">
        <Check />
        Installed
      </Badge>
    ) : (
      <Badge variant="muted">
        <X />
        Not installed
      </Badge>
    )}
    {row.path && (
      <span className="max-w-[240px] truncate font-mono text-xs text-muted-foreground" title={row.path}>
        {row.path}
      </span>
    )}
  </div>
);

const InstallLog = observer(function InstallLog({ store }: { store: PackageInstallersStore }) {
  if (!store.showsLog) return null;
  return (
    <section className="flex flex-col gap-2 rounded-lg border p-4" data-testid="install-log">
      <h2 className="text-sm font-semibold">{store.logTitle}</h2>
      <div className="h-[200px] overflow-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap">
        {store.log.length === 0 ? (
          <span className="text-muted-foreground">Waiting for output…</span>
        ) : (
          store.log.join("\n")
        )}
      </div>
    </section>
  );
});

export const PackageManagersPage = observer(function PackageManagersPage() {
  const [store] = useState(() => new PackageInstallersStore());
  useEffect(() => {
    store.open();
    return () => store.dispose();
  }, [store]);

  return (
    <div className="h-full overflow-auto" data-testid="package-managers-page">
      <div className="mx-auto flex w-full max-w-[1000px] flex-col gap-6 p-8">
        <div className="flex items-start justify-between gap-4">
          <div className="flex flex-col gap-2">
            <h1 className="text-2xl font-semibold tracking-tight">Package installers</h1>
            <p className="text-sm text-muted-foreground">
              Whether Homebrew and a working Python 3 are available. Catalog tools that ship as Python packages install
              into the app&apos;s virtualenv using <code className="font-mono">python -m pip</code> inside that
              environment—not the system <code className="font-mono">pip</code> command. Install Python here if model
              installs fail with &quot;no usable Python&quot;.
            </p>
          </div>
          <Button variant="outline" size="sm" disabled={store.detecting} onClick={() => void store.detect()}>
            <RefreshCw className={cn(store.detecting && "animate-spin")} />
            Refresh
          </Button>
        </div>

        <div className="rounded-lg border">
          <Table>
            <TableHeader>
              <TableRow>
                <TableHead>Installer</TableHead>
                <TableHead>License</TableHead>
                <TableHead>GPL Distribution</TableHead>
                <TableHead>Est. install</TableHead>
                <TableHead>Status</TableHead>
                <TableHead className="text-right">Actions</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {store.detecting && store.managers.length === 0 ? (
                <TableRow>
                  <TableCell colSpan={6} className="py-6 text-center text-muted-foreground">
                    Detecting…
                  </TableCell>
                </TableRow>
              ) : (
                store.managers.map((row) => (
                  <TableRow
                    key={row.id}
                    data-manager-id={row.id}
                    data-state={store.installingId === row.id ? "selected" : undefined}
                  >
                    <TableCell className="font-semibold">{row.label}</TableCell>
                    <TableCell>{row.license}</TableCell>
                    <TableCell>{row.gplResponsibility}</TableCell>
                    <TableCell>{row.estimatedInstall}</TableCell>
                    <TableCell>
                      <StatusBadge row={row} />
                    </TableCell>
                    <TableCell className="text-right">
                      <ManagerActions store={store} row={row} />
                    </TableCell>
                  </TableRow>
                ))
              )}
            </TableBody>
          </Table>
        </div>

        <p className="text-sm text-muted-foreground" data-testid="installers-footer">
          {store.installedCount} of {store.managers.length} installers detected. Listed tools use permissive licenses
          (BSD for Homebrew, PSF for Python) and are safe for distribution.
        </p>

        <InstallLog store={store} />
      </div>
    </div>
  );
});

export default PackageManagersPage;
