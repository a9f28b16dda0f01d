// ---- Login dialog --------------------------------------------------------------------------
//
// Login and registration with the password, in a dialog over the page.

// Login or registration: the dialog's tab that is chosen.
let authMode = "login";

// The control that opened the dialog; it takes the focus back when the dialog closes.
let authOpener = null;

// The login on its way from the open dialog, whose reply the dialog shows: {release} of its busy
// button. Closing the dialog gives the try up: its refusal is then shown nowhere, while a login
// that went through still shows the player (the session is stored by then).
let authTry = null;

function giveUpAuthTry() {
  if (!authTry) return;
  const t = authTry;
  authTry = null;
  t.release();
}

function authModalOpen() {
  return !$("auth-modal").classList.contains("hidden");
}

// The controls of the dialog that the keyboard can reach, in document order.
function authFocusable() {
  return Array.from($("auth-modal").querySelectorAll("button, input")).filter((c) =>
    !c.disabled && c.offsetParent !== null);
}

// Clears the last try's error and the typed password: a dialog opened again, or its other tab,
// starts without them.
function clearAuthAttempt() {
  hide($("auth-err"));
  $("auth-err").textContent = "";
  $("auth-pass").value = "";
}

// Shows the dialog over the page, without the last try's error and password, with the focus in its
// first field: the page behind it cannot be reached until it closes. `opener` takes the focus back
// then.
function openAuthModal(opener) {
  authOpener = opener;
  clearAuthAttempt();
  show($("auth-modal"));
  document.querySelector(".app").inert = true;
  $("auth-user").focus();
}

function closeAuthModal() {
  if (!authModalOpen()) return;
  hide($("auth-modal"));
  document.querySelector(".app").inert = false;
  giveUpAuthTry();
  // after a login the opener is hidden: the account box's next button takes the focus
  const back = canFocus(authOpener) ? authOpener : accountButton();
  authOpener = null;
  if (back) back.focus();
}

// Escape closes the dialog; Tab and Shift+Tab go round its own controls.
function onAuthModalKey(ev) {
  if (ev.key === "Escape") {
    ev.preventDefault();
    closeAuthModal();
    return;
  }
  // WebKitGTK names Shift+Tab "Unidentified" (the key's own code is still "Tab")
  if (ev.key !== "Tab" && ev.code !== "Tab") return;
  const controls = authFocusable();
  if (controls.length === 0) return;
  const at = controls.indexOf(document.activeElement);
  const next = ev.shiftKey
    ? (at <= 0 ? controls.length - 1 : at - 1)
    : (at < 0 || at === controls.length - 1 ? 0 : at + 1);
  ev.preventDefault();
  controls[next].focus();
}

async function submitAuth(ev) {
  ev.preventDefault();
  // one login at a time: the button stays disabled until the reply is in
  if (authTry) return;
  const submit = $("auth-form").querySelector('button[type="submit"]');
  const err = $("auth-err");
  hide(err);
  const attempt = { release: holdBusy([submit]) };
  authTry = attempt;
  let me;
  try {
    me = await invoke("auth_submit", {
      mode: authMode,
      username: $("auth-user").value.trim(),
      password: $("auth-pass").value,
      mcNick: $("auth-nick").value.trim(),
    });
  } catch (e) {
    // a try given up when the dialog closed has no dialog to show its refusal in
    if (authTry !== attempt) return;
    authTry = null;
    attempt.release();
    err.textContent = errorText(e);
    show(err);
    return;
  }
  renderAccount(me);
  // closing gives the try up, which enables its button again
  closeAuthModal();
}

handlerSetups.push(() => {
  onClick("open-auth-btn", () => openAuthModal($("open-auth-btn")));
  onClick("close-auth-btn", closeAuthModal);
  document.addEventListener("keydown", (ev) => { if (authModalOpen()) onAuthModalKey(ev); });
  for (const tab of document.querySelectorAll(".m-tab")) {
    tab.addEventListener("click", () => {
      for (const t of document.querySelectorAll(".m-tab")) t.classList.toggle("active", t === tab);
      // the other form starts without the error and the password of the one left
      if (authMode !== tab.dataset.mode) clearAuthAttempt();
      authMode = tab.dataset.mode;
    });
  }
  $("auth-form").addEventListener("submit", submitAuth);
});
