// ---- Servers -------------------------------------------------------------------------------
//
// The servers page and the quick-server list on the play page: the list lives only in the settings.

function renderServersSelect() {
  const s = currentSettings || {};
  if (!Array.isArray(s.savedServers)) s.savedServers = [];
  const select = $("quick-server-select");
  const options = [el("option", { text: "Обычный запуск (Главное меню)", attrs: { value: "" } })];
  for (const address of s.savedServers) {
    const option = el("option", { text: textOf(address) });
    option.value = textOf(address);
    options.push(option);
  }
  select.replaceChildren(...options);
  const quick = textOf(s.quickServer);
  let selected = 0;
  options.forEach((o, i) => { if (i > 0 && selected === 0 && o.value === quick) selected = i; });
  select.selectedIndex = selected;
  showChosenServer();
}

function renderServersPage() {
  const empty = ["🌐", "Список серверов пуст",
    "Добавьте IP адрес выше, чтобы проверять онлайн, пинг и заходить в игру в 1 клик."];
  showRows($("servers-list"), currentSettings && currentSettings.savedServers, empty, (raw) => {
    const address = textOf(raw);
    const status = el("div", { className: "srv-status muted" });
    showServerStatus(status, "Нажмите «Обновить пинг» для проверки статуса");
    return listRow(address, [status], [
      button("Играть", "btn-primary srv-play-btn", { ip: address }),
      button("Удалить", "btn-ghost srv-del-btn", { ip: address }),
    ], { srv: address });
  });
}

pageLoaders.servers = () => renderServersPage();

// A row's status: one line, with the whole text as its tool tip when it is cut.
function showServerStatus(status, text) {
  status.textContent = text;
  status.title = text;
}

async function pingAllServers() {
  const rows = Array.from($("servers-list").querySelectorAll(".mod-row[data-srv]"));
  for (const row of rows) {
    const status = row.querySelector(".srv-status");
    showServerStatus(status, "Проверка...");
    try {
      const r = (await invoke("ping_mc_server", { address: row.dataset.srv })) || {};
      if (r.online) {
        const tail = textOf(r.motd) || textOf(r.version);
        showServerStatus(status, "Онлайн: " + textOf(r.playersOnline) + "/" + textOf(r.playersMax) + " • " +
          textOf(r.latencyMs) + " мс • " + tail);
        status.style.color = "var(--green)";
      } else {
        showServerStatus(status, textOf(r.error) || "Офлайн");
        status.style.color = "var(--red)";
      }
    } catch (e) {
      showServerStatus(status, "Ошибка пинга");
      status.style.color = "var(--red)";
    }
  }
}

// The message under the address field; screen readers announce it, an error at once.
function serverMessage(text, colour) {
  const msg = $("server-add-msg");
  msg.setAttribute("role", colour === "var(--red)" ? "alert" : "status");
  msg.textContent = text;
  msg.style.color = colour;
}

// Brings the row of a server just added into view, as far as the address field and the message
// under it stay in view: the next address is typed there. When the row does not fit beside them,
// it stays below and the message says that the server was added.
function showAddedServer(address, input) {
  const row = Array.from($("servers-list").querySelectorAll(".mod-row")).find((r) => r.dataset.srv === address);
  if (!row) return;
  bringIntoView(row, { within: $("page-servers"), keep: [input, $("server-add-msg")] });
}

// Whether the field is empty because an add took its address, nothing having been typed since:
// Enter there then does nothing, so that a second Enter of the same add does not turn the add's
// message into a request for an address.
let fieldEmptiedByAdd = false;

async function addServerFromInput() {
  const input = $("server-add-input");
  const address = input.value.trim();
  if (!address) {
    if (fieldEmptiedByAdd) return;
    serverMessage("Введите IP или домен сервера.", "var(--red)");
    return;
  }
  input.value = "";
  fieldEmptiedByAdd = true;
  try {
    await storeSettings((s) => {
      if (!s.savedServers.includes(address)) s.savedServers.push(address);
      s.quickServer = address;
    });
  } catch (e) {
    serverMessage("Ошибка сохранения: " + errorText(e), "var(--red)");
    return;
  }
  serverMessage("Сервер добавлен: " + address, "var(--green)");
  renderServersSelect();
  renderServersPage();
  showAddedServer(address, input);
  pingAllServers();
}

// A failed save is shown under the server's row, which stays: the settings in memory are read back
// from the file, where the server is still listed.
async function deleteServer(btn) {
  const address = btn.dataset.ip;
  if (!currentSettings) return;
  try {
    await storeSettings((s) => {
      s.savedServers = s.savedServers.filter((a) => a !== address);
      if (s.quickServer === address) s.quickServer = "";
    });
  } catch (e) {
    if (btn.isConnected) rowMessage(btn, "Ошибка сохранения: " + errorText(e), true);
    return;
  }
  renderServersSelect();
  renderServersPage();
}

// The play page takes the place of the list: the focus that was on the row goes to ИГРАТЬ, which
// gets it back when the run ends, as if it had been pressed itself.
function playServer(address) {
  if (!currentSettings) return;
  currentSettings.quickServer = address;
  renderServersSelect();
  switchPage("play");
  focusIfLost($("play-btn"), $("quick-server-select"));
  runPlay(false);
}

handlerSetups.push(() => {
  onClick("ping-all-servers-btn", () => { pingAllServers(); });
  onClick("server-add-btn", () => { addServerFromInput(); });
  $("server-add-input").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") {
      ev.preventDefault();
      // a held key adds once
      if (!ev.repeat) addServerFromInput();
    }
  });
  $("server-add-input").addEventListener("input", () => { fieldEmptiedByAdd = false; });
  onListClick("servers-list", ".srv-play-btn", (b) => playServer(b.dataset.ip));
  onListClick("servers-list", ".srv-del-btn", deleteServer);
});
