// Files dragged onto the window: the overlay while one hovers, and the path of one dropped.
// Nothing is taken while an action runs.
import { useCallback, useState } from "react";
import type { DragDropEvent } from "../bridge/api";

export function useDragDrop(blocked: () => boolean, onDrop: (path: string) => void) {
  const [dropOverlayVisible, setDropOverlayVisible] = useState(false);
  const handleDragDrop = useCallback(
    (e: DragDropEvent) => {
      if (blocked()) {
        setDropOverlayVisible(false);
        return;
      }
      if (e.type === "enter" || e.type === "over") setDropOverlayVisible(true);
      else if (e.type === "leave") setDropOverlayVisible(false);
      else {
        setDropOverlayVisible(false);
        const path = e.paths[0];
        if (path !== undefined) onDrop(path);
      }
    },
    [blocked, onDrop],
  );
  return { dropOverlayVisible, handleDragDrop };
}
