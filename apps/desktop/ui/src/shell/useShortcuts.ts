// The window's keyboard shortcuts: a scan, the four views, Advanced Mode. None acts while the
// shell is busy or while the user types into a field; F5 never reloads the page.
import { useEffect, useEffectEvent } from "react";

export interface ShortcutActions {
  /** Whether an action runs as of now. */
  blocked: () => boolean;
  rescan: () => void;
  /** The view at 0 to 3, in the order of the navigation. */
  showView: (index: number) => void;
  toggleAdvanced: () => void;
}

function typedIntoField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const input = target.closest("input");
  if (input && !["checkbox", "radio", "button", "submit"].includes((input.getAttribute("type") ?? "text").toLowerCase()))
    return true;
  if (target.closest("textarea, select")) return true;
  const editable = target.closest("[contenteditable]");
  return !!editable && editable.getAttribute("contenteditable") !== "false";
}

export function useShortcuts(actions: ShortcutActions): void {
  const onKey = useEffectEvent((e: KeyboardEvent) => {
    if (e.key === "F5") {
      e.preventDefault();
      return;
    }
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const inField = typedIntoField(e.target);
    const blocked = actions.blocked();
    if (e.key.toLowerCase() === "r" || e.code === "KeyR") {
      e.preventDefault();
      if (!e.repeat && !e.shiftKey && !e.isComposing && !inField && !blocked) actions.rescan();
      return;
    }
    if (e.repeat || e.isComposing || inField || blocked) return;
    const index = ["1", "2", "3", "4"].indexOf(e.key);
    if (!e.shiftKey && index >= 0) {
      e.preventDefault();
      actions.showView(index);
    } else if (e.shiftKey && e.key.toLowerCase() === "a") {
      e.preventDefault();
      actions.toggleAdvanced();
    }
  });
  useEffect(() => {
    const listener = (e: KeyboardEvent) => onKey(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);
}
