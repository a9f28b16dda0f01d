// How far the focused control's ring (its outline, beyond its box by the outline's offset) is cut
// by the window or by a box around it that clips what overflows it (a scrolling area), by the
// box's name; empty when the whole ring shows. Shared by the page tests and the window tests.
window.qmRingCut = function () {
  const a = document.activeElement;
  if (!a || a === document.body) return {};
  const s = getComputedStyle(a);
  const reach = parseFloat(s.outlineWidth) + Math.max(0, parseFloat(s.outlineOffset));
  const r = a.getBoundingClientRect();
  const clips = [["window", 0, 0, innerWidth, innerHeight]];
  for (let n = a.parentElement; n && n !== document.documentElement; n = n.parentElement) {
    const cs = getComputedStyle(n);
    if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
    const b = n.getBoundingClientRect();
    const left = b.left + n.clientLeft;
    const top = b.top + n.clientTop;
    clips.push([n.id || n.className || n.tagName.toLowerCase(), left, top, left + n.clientWidth, top + n.clientHeight]);
  }
  const cut = {};
  for (const [name, left, top, right, bottom] of clips) {
    const by = Math.max(left - (r.left - reach), top - (r.top - reach), r.right + reach - right, r.bottom + reach - bottom);
    if (by > 0.5) cut[name] = Math.round(by * 10) / 10;
  }
  return cut;
};
