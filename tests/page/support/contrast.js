// Contrast of the page's colours as drawn, shared by the Chromium tests and the window tests: the
// backgrounds of an element's ancestors laid over one another (white paper at the bottom), its
// opacity applied. The document's ground is taken where the accent glow over it is brightest,
// the least contrast that any light text or rim on it has. Defines window.qmContrasts(), which
// gives, for the controls shown now:
//   text:        [name, ratio] of white text on the accent (primary buttons, active tabs);
//   outline:     [name, ratio] of each disabled main mod toggle's outline against its ground;
//   placeholder: [name, ratio] of each field's placeholder against the field;
//   rim:         [name, ratio] of the edge of each enabled ghost or danger button, field, list,
//                inactive dialog tab and focusable text block against the ground around it: the
//                lower of the edge drawn over the control's own fill and the edge's colour straight
//                on the ground (a fill that is only a faint tint does not lift the edge);
//   danger:      [name, ratio] of the text of each enabled danger button (as it is drawn now, so
//                under the pointer when it is there: wait until its transitions have ended);
//   badge:       [name, ratio] of the text of each shown badge and pill on its own ground.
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
  // an element's own ground over `c`: its background colour, then the first colour of a gradient
  // laid over it (the glow of the document), at full strength
  const layer = (n, c) => {
    const s = getComputedStyle(n);
    const ground = over(parse(s.backgroundColor), c);
    const glow = s.backgroundImage.match(/gradient\([^)]*?(rgba?\([^)]*\))/);
    return glow ? over(parse(glow[1]), ground) : ground;
  };
  const behind = (e) => {
    const chain = [];
    for (let n = e.parentElement; n; n = n.parentElement) chain.unshift(n);
    return chain.reduce((c, n) => layer(n, c), [255, 255, 255, 1]);
  };
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible";
  const name = (e) => {
    const own = e.id || e.dataset.modtab || e.dataset.mode || e.dataset.file;
    if (own) return own;
    const row = e.closest(".mod-row");
    return row ? row.querySelector("b").textContent + ": " + e.textContent : e.className;
  };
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
  // A placeholder's colour: the last rule of the page's style sheets for it (not every engine
  // gives the computed style of the pseudo-element), resolved as a colour in the field's place;
  // without one, the engine's own.
  const placeholderColour = (e) => {
    let colour = null;
    const visit = (rules) => {
      for (const rule of rules) {
        if (rule.media && !matchMedia(rule.media.mediaText).matches) continue;
        if (!rule.selectorText) {
          if (rule.cssRules) visit(rule.cssRules);
          continue;
        }
        if (!rule.style.color) continue;
        for (const selector of rule.selectorText.split(",")) {
          const m = selector.trim().match(/^(.*)::placeholder$/);
          if (m && e.matches(m[1] || "*")) colour = rule.style.color;
        }
      }
    };
    for (const sheet of document.styleSheets) visit(sheet.cssRules);
    if (colour == null) return getComputedStyle(e, "::placeholder").color;
    const probe = document.createElement("span");
    probe.style.color = colour;
    e.parentElement.append(probe);
    const resolved = getComputedStyle(probe).color;
    probe.remove();
    return resolved;
  };
  const placeholder = [];
  for (const e of document.querySelectorAll("input[placeholder]")) {
    if (!shown(e)) continue;
    const field = over(parse(getComputedStyle(e).backgroundColor), behind(e));
    placeholder.push([name(e), ratio(over(parse(placeholderColour(e)), field), field)]);
  }
  const rim = [];
  for (const e of document.querySelectorAll(".btn-ghost, .btn-danger, .input, .m-tab:not(.active), [tabindex]:not([tabindex='-1'])")) {
    if (!shown(e) || e.disabled) continue;
    const s = getComputedStyle(e);
    const ground = behind(e);
    // the border is drawn over the control's own background
    const edge = over(parse(s.borderTopColor), over(parse(s.backgroundColor), ground));
    const bare = over(parse(s.borderTopColor), ground);
    rim.push([name(e), Math.min(ratio(edge, ground), ratio(bare, ground))]);
  }
  const danger = [];
  for (const e of document.querySelectorAll(".btn-danger")) {
    if (!shown(e) || e.disabled) continue;
    const s = getComputedStyle(e);
    const ground = over(parse(s.backgroundColor), behind(e));
    danger.push([name(e), ratio(over(parse(s.color), ground), ground)]);
  }
  const badge = [];
  for (const e of document.querySelectorAll(".acc-role, .pill, .badge-warn")) {
    if (!shown(e)) continue;
    const s = getComputedStyle(e);
    const ground = over(parse(s.backgroundColor), behind(e));
    badge.push([name(e), ratio(over(parse(s.color), ground), ground)]);
  }
  return { text, outline, placeholder, rim, danger, badge };
};
