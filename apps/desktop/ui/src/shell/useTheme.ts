// The colour theme: applied to the document at mount and on every change; "system" follows the
// operating system while it is chosen.
import { useCallback, useEffect, useState } from "react";

export type Theme = "light" | "dark" | "system";

const nextTheme = (t: Theme): Theme => (t === "light" ? "dark" : t === "dark" ? "system" : "light");

function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") {
    root.removeAttribute("data-theme");
    let dark = false;
    try {
      dark = typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch {
      dark = false;
    }
    root.setAttribute("data-resolved-theme", dark ? "dark" : "light");
  } else {
    root.setAttribute("data-theme", theme);
    root.setAttribute("data-resolved-theme", theme);
  }
}

export function useTheme() {
  const [theme, setTheme] = useState<Theme>("light");
  useEffect(() => {
    applyTheme(theme);
    if (theme !== "system" || typeof window.matchMedia !== "function") return;
    let mq: MediaQueryList;
    try {
      mq = window.matchMedia("(prefers-color-scheme: dark)");
    } catch {
      return;
    }
    const onChange = () => applyTheme("system");
    mq.addEventListener?.("change", onChange);
    return () => mq.removeEventListener?.("change", onChange);
  }, [theme]);
  const cycleTheme = useCallback(() => setTheme(nextTheme), []);
  return { theme, cycleTheme };
}
