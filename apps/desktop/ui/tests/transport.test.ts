// The page's side of the host bridge: a subscription is the page's own and sends nothing to the
// host, which pushes every event; an event reaches a listener until it unsubscribes.
import { afterEach, expect, test, vi } from "vitest";
import { webkitTransport } from "../src/bridge/transport";

afterEach(() => {
  delete window.webkit;
});

test("listening and unlistening make no host call; events reach the listener until it ends", async () => {
  const postMessage = vi.fn(() => Promise.resolve("null"));
  window.webkit = { messageHandlers: { tolv: { postMessage } } };
  const transport = webkitTransport();
  const seen: unknown[] = [];
  const end = await transport.listen("job:progress", (payload) => seen.push(payload));
  window.__TOLV_EVENT__?.("job:progress", '{"kind":"printer","attempts":[]}');
  window.__TOLV_EVENT__?.("discovery:progress", { phase: "x" });
  end();
  window.__TOLV_EVENT__?.("job:progress", { kind: "scanner", attempts: [] });
  await Promise.resolve();
  expect(seen).toEqual([{ kind: "printer", attempts: [] }]);
  expect(postMessage).not.toHaveBeenCalled();

  await transport.call("list_tofu_pins", {});
  expect(postMessage).toHaveBeenCalledWith('{"cmd":"list_tofu_pins","args":{}}');
});
