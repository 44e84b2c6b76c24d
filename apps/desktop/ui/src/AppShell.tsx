// The frame of the front end: navigation rail or bottom bar, status header, banners, drop
// overlay and the current view.
import { Activity, FileUp, Monitor, Moon, Printer, Radar, RefreshCw, ScanLine, Sparkles, Sun } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import type { Api } from "./bridge/api";
import logoUrl from "./assets/tolv-logo-white.png?display";
import wingUrl from "./assets/tolv-icon-wing.png?display";
import { MAKER_NAME, TAGLINE } from "./brand";
import { DiagnosticsScreen } from "./components/DiagnosticsScreen";
import { PrintScreen } from "./components/PrintScreen";
import { QuickScreen } from "./components/QuickScreen";
import { ScanScreen } from "./components/ScanScreen";
import { ShellProvider, useSlice } from "./shell/ShellContext";
import type { Tab } from "./shell/useShell";

const VIEWS: { id: Tab; label: string; key: string; Icon: LucideIcon }[] = [
  { id: "quick", label: "Quick", key: "1", Icon: Sparkles },
  { id: "print", label: "Print", key: "2", Icon: Printer },
  { id: "scan", label: "Scan", key: "3", Icon: ScanLine },
  { id: "diagnostics", label: "Diagnostics", key: "4", Icon: Activity },
];

const themeName = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);
const ThemeIcon = ({ theme }: { theme: string }) =>
  theme === "light" ? <Sun aria-hidden className="h-4 w-4" /> : theme === "dark" ? <Moon aria-hidden className="h-4 w-4" /> : <Monitor aria-hidden className="h-4 w-4" />;

function Rail() {
  const { activeTab, setActiveTab, advancedMode, setAdvancedMode, hintPrefix } = useSlice("view");
  const { busy } = useSlice("activity");
  const { theme, cycleTheme } = useSlice("frame");
  return (
    <aside className="tolv-rail hidden w-64 shrink-0 flex-col md:flex">
      <div className="flex items-center gap-3 border-b tolv-rail-border px-5 py-5">
        <img src={wingUrl} alt="TOLV wing mark" decoding="async" className="h-10 w-auto shrink-0" />
        <div className="min-w-0">
          <h1 className="tolv-display text-lg leading-tight font-semibold">Tolv Ubo QX Halvedorn</h1>
          <p className="text-xs text-white/60">{TAGLINE}</p>
        </div>
      </div>
      <nav aria-label="Primary navigation" className="flex flex-1 flex-col gap-1 overflow-y-auto p-3">
        {VIEWS.map(({ id, label, key, Icon }) => {
          const current = activeTab === id;
          return (
            <button
              key={id}
              type="button"
              aria-current={current ? "page" : undefined}
              disabled={busy}
              onClick={() => setActiveTab(id)}
              className={`flex items-center gap-3 rounded-xl px-3 py-2.5 text-left text-sm font-medium disabled:cursor-not-allowed disabled:opacity-60 ${
                current ? "bg-white/10 text-[var(--mustard)]" : "text-white/80 hover:bg-white/5"
              }`}
            >
              <Icon aria-hidden className="h-4 w-4 shrink-0" />
              <span className="flex-1">{label}</span>
              <span className="text-[11px] text-white/45">{hintPrefix}{key}</span>
            </button>
          );
        })}
      </nav>
      <div className="flex flex-col gap-3 border-t tolv-rail-border p-4 text-sm">
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={advancedMode} disabled={busy} onChange={(e) => setAdvancedMode(e.target.checked)} />
          Advanced Mode
        </label>
        <button type="button" onClick={cycleTheme} className="flex items-center gap-2 rounded-lg px-2 py-1.5 text-left hover:bg-white/5">
          <ThemeIcon theme={theme} />
          <span>Theme</span>
          <span className="ml-auto text-white/60">{themeName(theme)}</span>
        </button>
        <div className="flex items-center gap-3 border-t tolv-rail-border pt-3">
          <img src={logoUrl} alt={MAKER_NAME} decoding="async" className="h-6 w-auto" />
          <span className="text-xs text-white/60">Local-first</span>
        </div>
      </div>
    </aside>
  );
}

function Header() {
  const { advancedMode, setAdvancedMode, hintPrefix } = useSlice("view");
  const { busy, discoveryBusy } = useSlice("activity");
  const { theme, cycleTheme } = useSlice("frame");
  const { phaseText, hostsScanned, scanNetwork } = useSlice("discovery");
  const { printers } = useSlice("print");
  const { scanners } = useSlice("scan");
  let counts = `${printers.length} printer(s) · ${scanners.length} scanner(s)`;
  if (hostsScanned > 0) counts += ` · ${hostsScanned} hosts checked`;
  return (
    <header className="flex shrink-0 flex-wrap items-center gap-x-3 gap-y-2 border-b qv-border bg-[var(--surface-card)] px-4 py-3 md:flex-nowrap md:px-6">
      <img src={wingUrl} alt="TOLV" className="h-8 w-auto shrink-0 md:hidden" />
      <h1 className="sr-only md:hidden">Tolv Ubo QX Halvedorn</h1>
      <div className="order-last flex min-w-0 basis-full items-center gap-3 md:order-none md:flex-1 md:basis-auto">
        <Radar aria-hidden className={`h-5 w-5 shrink-0 text-[var(--accent-color)] ${discoveryBusy ? "animate-spin" : ""}`} />
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-medium" aria-live="polite" dir="auto" title={phaseText}>{phaseText}</p>
          <p className="truncate text-xs qv-secondary">{counts}</p>
        </div>
      </div>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <button
          type="button"
          onClick={cycleTheme}
          title={`Theme: ${theme}`}
          aria-label={`Switch theme (current: ${theme})`}
          className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border qv-border md:hidden"
        >
          <ThemeIcon theme={theme} />
        </button>
        <button
          type="button"
          aria-label="Advanced Mode"
          aria-pressed={advancedMode}
          disabled={busy}
          onClick={() => setAdvancedMode((a) => !a)}
          className={`h-9 shrink-0 rounded-lg border qv-border px-2 text-xs font-semibold disabled:opacity-50 md:hidden ${advancedMode ? "tolv-badge-info" : ""}`}
        >
          {advancedMode ? "Advanced" : "Normal"}
        </button>
        <button
          type="button"
          className="tolv-btn-ink inline-flex h-9 shrink-0 items-center gap-2 rounded-lg px-3 text-sm disabled:cursor-not-allowed disabled:opacity-50"
          title={`Scan Network (${hintPrefix}R)`}
          disabled={busy}
          onClick={() => void scanNetwork()}
        >
          <RefreshCw aria-hidden className={`h-4 w-4 ${discoveryBusy ? "animate-spin" : ""}`} />
          Scan Network
        </button>
      </div>
    </header>
  );
}

function MobileNav() {
  const { activeTab, setActiveTab } = useSlice("view");
  const { busy } = useSlice("activity");
  return (
    <nav aria-label="Mobile navigation" className="tolv-mobile-nav fixed inset-x-0 bottom-0 z-30 grid grid-cols-4 border-t qv-border bg-[var(--surface-card)] md:hidden">
      {VIEWS.map(({ id, label, Icon }) => {
        const current = activeTab === id;
        return (
          <button
            key={id}
            type="button"
            aria-current={current ? "page" : undefined}
            disabled={busy}
            onClick={() => setActiveTab(id)}
            className={`flex min-h-11 min-w-0 flex-col items-center justify-center gap-0.5 py-1.5 text-[11px] font-medium disabled:opacity-60 ${
              current ? "text-[var(--accent-color)]" : "qv-secondary"
            }`}
          >
            <Icon aria-hidden className="h-5 w-5" />
            <span className="truncate">{label}</span>
          </button>
        );
      })}
    </nav>
  );
}

function Banners() {
  const { errorBanner, noticeBanner, noticeTone, showError, dismissNotice } = useSlice("banners");
  return (
    <>
      {errorBanner !== null && (
        <div role="alert" className="tolv-badge-error flex items-start gap-3 rounded-xl px-4 py-3 text-sm">
          <p className="min-w-0 flex-1 break-words" dir="auto">{errorBanner}</p>
          <button type="button" className="shrink-0 font-semibold underline" onClick={() => showError(null)}>Dismiss</button>
        </div>
      )}
      {noticeBanner !== null && (
        <div role="status" className={`${noticeTone === "warning" ? "tolv-badge-warning" : "tolv-badge-success"} flex items-start gap-3 rounded-xl px-4 py-3 text-sm`}>
          <p className="min-w-0 flex-1 break-words" dir="auto">{noticeBanner}</p>
          <button type="button" className="shrink-0 font-semibold underline" onClick={dismissNotice}>Dismiss</button>
        </div>
      )}
    </>
  );
}

function CurrentView() {
  const { activeTab } = useSlice("view");
  switch (activeTab) {
    case "quick":
      return <QuickScreen />;
    case "print":
      return <PrintScreen />;
    case "scan":
      return <ScanScreen />;
    case "diagnostics":
      return <DiagnosticsScreen />;
  }
}

function DropOverlay() {
  const { dropOverlayVisible } = useSlice("frame");
  if (!dropOverlayVisible) return null;
  return (
    <div className="pointer-events-none fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-6 backdrop-blur-sm" data-testid="drop-overlay">
      <div className="qv-card flex max-w-md flex-col items-center gap-3 rounded-2xl border-2 border-dashed p-8 text-center">
        <FileUp aria-hidden className="h-10 w-10 text-[var(--accent-color)]" />
        <p className="tolv-display text-lg font-semibold">Drop file to print with Tolv Ubo QX Halvedorn</p>
        <p className="text-sm qv-secondary">PDF, JPEG, PNG, TIFF, WebP, or Plain Text</p>
      </div>
    </div>
  );
}

// The frame's parts are made here, outside the shell's state, so that each re-renders only with
// the slices it reads.
export function AppShell({ api }: { api: Api }) {
  return (
    <ShellProvider api={api}>
      <div className="flex h-dvh flex-col md:flex-row">
        <Rail />
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          <Header />
          <main className="min-h-0 flex-1 overflow-y-auto px-2.5 pt-4 pb-24 xs:px-3 sm:px-6 md:pb-8">
            <div className="mx-auto flex w-full max-w-[56rem] flex-col gap-4">
              <Banners />
              <CurrentView />
            </div>
          </main>
        </div>
        <MobileNav />
        <DropOverlay />
      </div>
    </ShellProvider>
  );
}
