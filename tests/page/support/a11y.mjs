// What a screen reader is given, read from Chromium's own accessibility tree through its protocol.
import assert from "node:assert/strict";

// The accessibility node of the element that `selector` finds: its role, name and live setting.
export async function axNode(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    assert.ok(nodeId, `no ${selector}`);
    const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    const n = nodes[0];
    const prop = (p) => (n.properties || []).find((x) => x.name === p)?.value?.value;
    return { role: n.role?.value, name: n.name?.value ?? "", live: prop("live") ?? null, ignored: !!n.ignored };
  } finally {
    await cdp.detach();
  }
}

// What a screen reader makes of an outcome line: announced politely, or at once as an alert.
export async function announced(page, selector) {
  const n = await axNode(page, selector);
  if (n.ignored) return "not shown";
  if (n.role === "alert" && n.live === "assertive") return "alert";
  if (n.role === "status" && n.live === "polite") return "status";
  return `${n.role} (${n.live})`;
}
