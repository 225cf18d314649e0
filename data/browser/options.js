// The extension's options: the switch that hands the downloads the browser
// starts to Kalvo Downloader (stored in storage.local, off by default).
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const TAKE_OVER_KEY = "takeOverDownloads";

for (const element of document.querySelectorAll("[data-message]"))
  element.textContent = api.i18n.getMessage(element.dataset.message);
document.documentElement.lang = api.i18n.getUILanguage();

const box = document.getElementById("takeOver");
api.storage.local.get(TAKE_OVER_KEY).then((stored) => {
  box.checked = stored[TAKE_OVER_KEY] === true;
  box.addEventListener("change", () => api.storage.local.set({ [TAKE_OVER_KEY]: box.checked }));
  document.body.dataset.ready = "true";
});
