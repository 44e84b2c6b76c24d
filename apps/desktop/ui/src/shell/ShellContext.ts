// The shell's model for the components below the frame, so that a panel reads what it shows
// without each screen passing it down.
import { createContext, useContext } from "react";
import type { Shell } from "./useShell";

export const ShellContext = createContext<Shell | null>(null);

export function useShellContext(): Shell {
  const shell = useContext(ShellContext);
  if (shell === null) throw new Error("useShellContext outside the shell");
  return shell;
}
