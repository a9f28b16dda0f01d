// ---- Account -------------------------------------------------------------------------------
//
// The account box in the sidebar: the guest view or the player, browser login and logout.

function renderAccount(me) {
  const user = me && typeof me === "object" ? me.user : null;
  if (!user || typeof user !== "object") {
    $("acc-role").textContent = "ГОСТЬ";
    $("acc-name").textContent = "Не выполнен вход";
    $("acc-nick").textContent = "Войдите через сайт или играйте офлайн";
    show($("browser-auth-btn"));
    show($("open-auth-btn"));
    hide($("logout-btn"));
    $("stat-account").textContent = "Не авторизован";
    return;
  }
  const username = textOf(user.username);
  const mcNick = textOf(user.mcNick);
  const owned = Array.isArray(me.ownedCosmetics) ? me.ownedCosmetics.length : 0;
  $("acc-role").textContent = textOf(user.role) || "USER";
  $("acc-name").textContent = username;
  $("acc-nick").textContent = mcNick ? "MC: " + mcNick : "MC ник не привязан";
  hide($("browser-auth-btn"));
  hide($("open-auth-btn"));
  show($("logout-btn"));
  $("stat-account").textContent = username + " • " + owned + " предм.";
}

// After the account box swaps its buttons (login, logout), the keyboard focus that was on the
// button that went away goes to the one that took its place.
function focusAccountButton(used, next) {
  const now = document.activeElement;
  if (now === used || !now || now === document.body) {
    const target = $(next);
    if (target.offsetParent !== null && !target.disabled) target.focus();
  }
}

async function browserLogin() {
  const btn = $("browser-auth-btn");
  const label = btn.textContent;
  btn.textContent = "Ожидаю браузер...";
  hide($("launch-error"));
  await whileBusy([btn], async () => {
    try {
      renderAccount(await invoke("auth_browser_login"));
    } catch (e) {
      showOutcome($("launch-error"), errorText(e));
    }
  });
  btn.textContent = label;
  if (btn.offsetParent === null) focusAccountButton(btn, "logout-btn");
}

async function logout() {
  try {
    await invoke("auth_logout");
  } catch (e) {
    return;
  }
  renderAccount(null);
  focusAccountButton($("logout-btn"), "browser-auth-btn");
}

handlerSetups.push(() => {
  onClick("browser-auth-btn", browserLogin);
  onClick("logout-btn", logout);
});
