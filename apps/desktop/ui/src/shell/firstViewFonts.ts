// The faces of the first view. Laid out before they have loaded, every text would first be
// matched against each system family of its fallback list, in every size and weight (measured:
// a fifth of the web process's start-up), and laid out and painted again once they arrive. The
// embedded files load in a few milliseconds; a face that fails does not hold the shell back,
// nor does a slow one for longer than a moment.
export const FIRST_VIEW_FACES = ["400 1em Inter", "500 1em Inter", "600 1em Inter", "700 1em Inter", "600 1em Jost"];
export const LONGEST_FONT_WAIT_MS = 250;

/** Settles once every face of the first view has loaded or failed, or after the longest wait. */
export function firstViewFontsLoaded(fonts: Pick<FontFaceSet, "load"> | undefined = document.fonts): Promise<void> {
  if (!fonts) return Promise.resolve();
  const loads = Promise.allSettled(FIRST_VIEW_FACES.map((face) => fonts.load(face)));
  const longest = new Promise((resolve) => setTimeout(resolve, LONGEST_FONT_WAIT_MS));
  return Promise.race([loads, longest]).then(() => undefined);
}
