// ---- Account -------------------------------------------------------------------------------
//
// The account box in the sidebar: the guest view or the player, browser login and logout.

// The first button of the account box that can take the keyboard focus.
function accountButton() {
  return Array.from(document.querySelectorAll("#sidebar-account button")).find(canFocus) || null;
}

// The cloud page's invitation to log in, shown to a guest only.
function cloudLoginHint() {
  return document.querySelector("#page-cloud > .empty-state");
}

// How many times the account box has been drawn: a login or logout that went through meanwhile
// makes the outcome of an older try out of date.
let accountShown = 0;

// Shows the guest view or the player. When the keyboard focus was on an account button that this
// hides (a login or logout of the player's own), it goes to the button that took its place.
function renderAccount(me) {
  accountShown++;
  const before = document.activeElement;
  showAccount(me);
  if (before && $("sidebar-account").contains(before) && !canFocus(before)) {
    const next = accountButton();
    if (next) next.focus();
  }
}

function showAccount(me) {
  const user = me && typeof me === "object" ? me.user : null;
  if (!user || typeof user !== "object") {
    $("acc-role").textContent = "ГОСТЬ";
    $("acc-name").textContent = "Не выполнен вход";
    $("acc-nick").textContent = "Войдите через сайт или играйте офлайн";
    show($("browser-auth-btn"));
    show($("open-auth-btn"));
    hide($("logout-btn"));
    $("stat-account").textContent = "Не авторизован";
    show(cloudLoginHint());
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
  // an earlier browser login's error is over
  hide($("browser-auth-err"));
  hide(cloudLoginHint());
}

// Browser login, from the account box, whatever page is open: its error shows under the button.
// A failure that comes after the player logged in (or out) some other way meanwhile is dropped, as
// the refusal of a password try given up is: it is no longer the account box's outcome.
async function browserLogin() {
  const btn = $("browser-auth-btn");
  const err = $("browser-auth-err");
  const label = btn.textContent;
  btn.textContent = "Ожидаю браузер...";
  hide(err);
  const shown = accountShown;
  await whileBusy([btn], async () => {
    try {
      renderAccount(await invoke("auth_browser_login"));
      // a password dialog opened meanwhile has nothing left to do
      closeAuthModal();
    } catch (e) {
      if (accountShown === shown) showAccountError(errorText(e));
    }
  }, accountButton);
  btn.textContent = label;
}

// The account box's error line, under its buttons (for the browser login and the logout).
function showAccountError(text) {
  const err = $("browser-auth-err");
  err.textContent = text;
  show(err);
  // the account box whole, the error with it, even where the sidebar has to scroll for it
  $("sidebar-account").scrollIntoView({ block: "nearest" });
}

// A logout that fails leaves the player logged in, and says so under the buttons.
async function logout() {
  hide($("browser-auth-err"));
  try {
    await invoke("auth_logout");
  } catch (e) {
    showAccountError("Не удалось выйти: " + errorText(e));
    return;
  }
  renderAccount(null);
}

handlerSetups.push(() => {
  onClick("browser-auth-btn", browserLogin);
  onClick("logout-btn", logout);
});
