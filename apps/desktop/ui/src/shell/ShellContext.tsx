// The shell's model for the components below the frame, one context per concern: a component
// reads the slices it shows, and a change in one slice re-renders only the components that read
// it. Contexts rather than a store: the state already lives in one hook per concern, React hands
// each slice down in the same render that changed it, and no selector has to be kept equal.
import { createContext, useContext } from "react";
import type { Context, ReactNode } from "react";
import type { Api } from "../bridge/api";
import { useShell } from "./useShell";
import type { Shell } from "./useShell";

type SliceName = keyof Shell;

const slices: { [K in SliceName]: Context<Shell[K] | null> } = {
  activity: createContext<Shell["activity"] | null>(null),
  banners: createContext<Shell["banners"] | null>(null),
  view: createContext<Shell["view"] | null>(null),
  frame: createContext<Shell["frame"] | null>(null),
  discovery: createContext<Shell["discovery"] | null>(null),
  print: createContext<Shell["print"] | null>(null),
  scan: createContext<Shell["scan"] | null>(null),
  trust: createContext<Shell["trust"] | null>(null),
  records: createContext<Shell["records"] | null>(null),
};
const SLICE_NAMES = Object.keys(slices) as SliceName[];

/** One slice of the shell; the component re-renders when this slice changes. */
export function useSlice<K extends SliceName>(name: K): Shell[K] {
  const slice = useContext(slices[name]);
  if (slice === null) throw new Error(`useSlice("${name}") outside the shell`);
  return slice;
}

/**
 * The shell and its slices around `children`. The children are made by the caller and so stay the
 * same elements when the shell changes: React re-renders only the ones that read a changed slice.
 */
export function ShellProvider({ api, children }: { api: Api; children: ReactNode }) {
  const shell = useShell(api);
  let tree = children;
  for (const name of SLICE_NAMES) {
    const Slice = slices[name] as Context<unknown>;
    tree = <Slice value={shell[name]}>{tree}</Slice>;
  }
  return tree;
}
