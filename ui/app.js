"use strict";
const { invoke } = window.__QM__.core;

function show(id, text) {
  document.getElementById(id).textContent = text;
}

async function start() {
  try {
    const info = await invoke("get_system_info");
    show("version", "Версия " + info.launcherVersion);
    const settings = await invoke("get_settings");
    show("game-dir", "Папка игры: " + settings.mcDir);
  } catch (e) {
    show("version", String(e));
  }
}

start();
