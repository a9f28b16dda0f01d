// Contrast of the page's colours as drawn, shared by the Chromium tests and the window tests: the
// backgrounds of an element's ancestors laid over one another (white paper at the bottom), its
// opacity applied. Defines window.qmContrasts(), which gives
//   text:    [name, ratio] of white text on the accent (primary buttons, active tabs);
//   outline: [name, ratio] of each disabled main mod toggle's outline against its ground.
window.qmContrasts = function () {
  const parse = (c) => {
    const p = c.match(/[\d.]+/g).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (fg, bg, alpha) => {
    const a = fg[3] * (alpha == null ? 1 : alpha);
    return [0, 1, 2].map((i) => fg[i] * a + bg[i] * (1 - a)).concat(1);
  };
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
  };
  const behind = (e) => {
    const chain = [];
    for (let n = e.parentElement; n; n = n.parentElement) chain.unshift(n);
    return chain.reduce((c, n) => over(parse(getComputedStyle(n).backgroundColor), c), [255, 255, 255, 1]);
  };
  const name = (e) => e.id || e.dataset.modtab || e.dataset.mode || e.dataset.file || e.className;
  const text = [];
  for (const e of document.querySelectorAll(".btn-primary, .seg-btn.active, .m-tab.active")) {
    const s = getComputedStyle(e);
    const ground = over(parse(s.backgroundColor), behind(e));
    text.push([name(e), ratio(over(parse(s.color), ground), ground)]);
  }
  const outline = [];
  for (const e of document.querySelectorAll("#mods-list .mod-toggle-btn:disabled")) {
    const s = getComputedStyle(e);
    const ground = behind(e);
    outline.push([name(e), ratio(over(parse(s.borderLeftColor), ground, Number(s.opacity)), ground)]);
  }
  return { text, outline };
};
