// What the signed-in view shows besides the account: news, the game server's
// status, the mod list and the support report.
"use strict";

(() => {
  const STATUS_EVERY_MS = 30000;

  function placeholder(list, tag, text) {
    NV.clear(list);
    list.append(NV.el(tag, "empty", text));
  }

  // News items are the website's own objects: title, date, body, and an
  // optional address; anything else is left out.
  async function loadNews() {
    const list = NV.$("news");
    placeholder(list, "li", "Chargement des actualités…");
    const answer = await NV.call("get_news");
    const items = NV.isObject(answer) && Array.isArray(answer.news) ? answer.news.filter(NV.isObject) : [];
    if (!NV.isObject(answer) || !answer.ok) return placeholder(list, "li", "Actualités indisponibles pour le moment.");
    if (!items.length) return placeholder(list, "li", "Aucune actualité pour le moment.");
    NV.clear(list);
    for (const item of items) {
      const li = NV.el("li", "news-item");
      const head = NV.el("div", "news-head");
      head.append(NV.el("h3", "", NV.text(item.title) || "Sans titre"));
      if (item.date) head.append(NV.el("time", "muted small", NV.frenchDate(item.date)));
      li.append(head);
      const body = NV.text(item.body || item.text || item.summary);
      if (body) li.append(NV.el("p", "", body));
      const url = NV.text(item.url || item.link);
      if (url) {
        const more = NV.el("button", "link", "Lire la suite");
        more.type = "button";
        more.addEventListener("click", () => NV.call("open_url", url));
        li.append(more);
      }
      list.append(li);
    }
  }

  // "§a" and the like are the game's colour codes: not meant to be read.
  const stripCodes = (text) => NV.text(text).replace(/§[0-9a-fk-orx]/gi, "");

  async function loadStatus() {
    const answer = await NV.call("get_server_status");
    if (!answer) return;
    const online = answer.online === true;
    NV.$("server-dot").className = "dot " + (online ? "on" : "off");
    NV.$("server-state").textContent = online ? "En ligne" : "Hors ligne";
    NV.$("server-players").textContent = online ? NV.text(answer.players) + " / " + NV.text(answer.max) + " joueurs" : "";
    NV.$("server-motd").textContent = online ? stripCodes(answer.motd) : "Le serveur ne répond pas pour le moment.";
    const sample = NV.$("server-sample");
    NV.clear(sample);
    if (online && Array.isArray(answer.sample))
      for (const name of answer.sample.slice(0, 12)) sample.append(NV.el("li", "", NV.text(name)));
  }

  let statusTimer = 0;
  const status = {
    start() {
      this.stop();
      loadStatus();
      statusTimer = setInterval(loadStatus, STATUS_EVERY_MS);
    },
    stop() {
      clearInterval(statusTimer);
      statusTimer = 0;
    },
  };

  // The mod list hashes the installed mods on the host: fetched when the
  // panel is first opened, then on demand.
  let modsLoaded = false;
  async function loadMods() {
    modsLoaded = true;
    const body = NV.$("mods");
    const summary = NV.$("mods-summary");
    summary.textContent = "Vérification des mods…";
    NV.clear(body);
    const answer = await NV.whileBusy(NV.$("mods-refresh"), () => NV.call("get_mods"));
    if (!NV.isObject(answer)) {
      summary.textContent = "";
      modsLoaded = false;
      return;
    }
    if (!answer.ok) {
      summary.textContent = NV.coded(answer, "Liste des mods indisponible.");
      modsLoaded = false;
      return;
    }
    const mods = Array.isArray(answer.mods) ? answer.mods.filter(NV.isObject) : [];
    summary.textContent = NV.text(answer.verified) + " / " + mods.length + " mods à jour · " + NV.megabytes(answer.total_mb, 1) +
      " · Minecraft " + NV.text(answer.mc) + " · Forge " + NV.text(answer.forge);
    for (const mod of mods) {
      const tr = document.createElement("tr");
      tr.append(NV.el("td", "", NV.text(mod.name)));
      tr.append(NV.el("td", "num", NV.megabytes(mod.size_mb, 2)));
      const state = NV.el("td");
      state.append(NV.el("span", "chip " + (mod.installed ? "ok" : "todo"), mod.installed ? "à jour" : "à télécharger"));
      tr.append(state);
      body.append(tr);
    }
    if (!mods.length) {
      const tr = document.createElement("tr");
      const td = NV.el("td", "empty", "Aucun mod dans le modpack.");
      td.colSpan = 3;
      tr.append(td);
      body.append(tr);
    }
  }

  NV.mods = {
    shown() {
      if (!modsLoaded) loadMods();
    },
    invalidate() {
      modsLoaded = false;
    },
  };

  async function copyReport() {
    await NV.whileBusy(NV.$("copy-report"), async () => {
      const answer = await NV.call("copy_report");
      if (!NV.isObject(answer)) return;
      const result = NV.$("report-result");
      const text = NV.$("report-text");
      text.value = NV.text(answer.text);
      text.hidden = false;
      if (answer.ok) {
        result.textContent = "Rapport copié dans le presse-papiers. Il est aussi enregistré dans " + NV.text(answer.path) + ".";
        NV.toast("Rapport copié.");
      } else {
        result.textContent = "Le presse-papiers n'a pas répondu : sélectionne le texte ci-dessous et copie-le. Il est aussi enregistré dans " +
          NV.text(answer.path) + ".";
        text.focus();
        text.select();
      }
    });
  }

  NV.panels = { loadNews, status };

  NV.wirePanels = () => {
    NV.$("mods-refresh").addEventListener("click", loadMods);
    NV.$("copy-report").addEventListener("click", copyReport);
    NV.$("open-site").addEventListener("click", () => NV.call("open_site"));
    for (const b of document.querySelectorAll(".game-dir")) b.addEventListener("click", () => NV.call("open_game_dir"));
  };
})();
