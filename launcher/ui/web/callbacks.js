// The host drives the page through these global functions (from any of its
// threads, in order); every call is also kept in window.received and listed
// in the support panel. « Jouer » and « Réparer l'installation » live here too,
// since their outcome comes back through these callbacks: a progress overlay
// while they run, the game's state on the « Jouer » button afterwards.
"use strict";

(() => {
  const MAX_SHOWN = 60;
  window.received = [];

  function record(name, args) {
    window.received.push([name, ...args]);
    const list = NV.$("received");
    const item = document.createElement("li");
    item.textContent = window.received.length + ". " + name + "(" + args.map((a) => JSON.stringify(a)).join(", ") + ")";
    list.prepend(item);
    while (list.children.length > MAX_SHOWN) list.lastElementChild.remove();
    NV.$("received-count").textContent = String(window.received.length);
  }

  let sequence = "";     // "play" or "repair" while one runs
  let inGame = false;    // the game runs (started by « Jouer », here or in an earlier opening)
  let endings = 0;       // game ends seen: a state asked before the last one is older than it

  function showButtons() {
    const play = NV.$("play");
    play.disabled = sequence !== "" || inGame;
    play.textContent = inGame ? "En jeu" : "Jouer";
    // The game holds its files: none can be replaced under it.
    NV.$("repair").disabled = sequence !== "" || inGame;
  }

  const heroStatus = (text) => { NV.$("hero-status").textContent = text; };

  // What get_state says of the game; `since` is NV.gameEndings() when it was
  // asked, so an answer older than a game's end does not bring it back.
  NV.gameEndings = () => endings;
  NV.showGameRunning = (running, since) => {
    if (since !== endings || sequence !== "" || running === inGame) return;
    inGame = running;
    showButtons();
    if (running) heroStatus("Le jeu est en cours.");
  };

  // The overlay: opened by a sequence, closed by the player once it ended.
  function openOverlay(title) {
    NV.$("overlay-title").textContent = title;
    NV.$("status").textContent = "Préparation…";
    NV.$("progress-info").textContent = "";
    NV.$("repair-counts").hidden = true;
    NV.$("overlay-close").hidden = true;
    showBar(0);
    for (const el of NV.$("steps").querySelectorAll("li")) el.className = "";
    NV.$("steps").classList.remove("failed");
    hideError();
    NV.$("overlay").hidden = false;
  }
  function overlayEnded() {
    const close = NV.$("overlay-close");
    close.hidden = false;
    close.focus();
  }
  function closeOverlay() {
    NV.$("overlay").hidden = true;
    NV.$("play").focus();
  }

  function hideError() {
    NV.$("error").hidden = true;
    NV.$("error-detail").hidden = true;
  }

  function showBar(fraction) {
    const percent = Math.round(fraction * 1000) / 10;
    NV.$("bar-fill").style.width = percent + "%";
    NV.$("bar").setAttribute("aria-valuenow", String(Math.round(percent)));
    NV.$("bar-percent").textContent = Math.floor(percent) + " %";
  }

  const french = (n, digits) => n.toLocaleString("fr-FR", { minimumFractionDigits: digits, maximumFractionDigits: digits });

  // "2,4 Mo/s · encore 1 min 05 s · mod.jar" from setProgress's info.
  NV.formatInfo = (info) => {
    if (!NV.isObject(info) || typeof info.speed !== "number" || !(info.speed >= 0)) return "";
    const speed = info.speed >= 1048576 ? french(info.speed / 1048576, 1) + " Mo/s" : Math.round(info.speed / 1024) + " Ko/s";
    const parts = [speed];
    if (typeof info.eta === "number" && info.eta >= 0 && Number.isFinite(info.eta)) {
      const eta = Math.round(info.eta);
      if (eta > 0)
        parts.push(eta >= 60 ? "encore " + Math.floor(eta / 60) + " min " + String(eta % 60).padStart(2, "0") + " s" : "encore " + eta + " s");
    }
    if (typeof info.file === "string" && info.file) parts.push(info.file);
    return parts.join(" · ");
  };

  window.setStep = (step) => {
    record("setStep", [step]);
    const steps = NV.$("steps");
    for (const el of steps.querySelectorAll("li")) {
      const n = Number(el.dataset.step);
      el.classList.toggle("done", step > 0 && n < step);
      el.classList.toggle("current", n === step);
      if (n === step) el.setAttribute("aria-current", "step");
      else el.removeAttribute("aria-current");
    }
    steps.classList.toggle("failed", step === 0);
    if (step > 0) hideError();
  };
  window.setStatus = (text) => {
    record("setStatus", [text]);
    NV.$("status").textContent = NV.text(text);
    if (NV.updateRunning && NV.updateRunning()) NV.updateStatus(text);
    else if (sequence === "") heroStatus(NV.text(text));  // the shader download has no overlay
  };
  window.setProgress = (fraction, info) => {
    record("setProgress", [fraction, info]);
    showBar(Math.min(1, Math.max(0, Number(fraction) || 0)));
    NV.$("progress-info").textContent = NV.formatInfo(info);
  };
  window.showError = (code, message, detail) => {
    record("showError", [code, message, detail]);
    const el = NV.$("error");
    el.replaceChildren(NV.text(message), " ", NV.el("span", "code", "(" + NV.text(code) + ")"));
    el.hidden = false;
    NV.$("error-detail-text").textContent = NV.text(detail);
    NV.$("error-detail").hidden = !detail;
    NV.$("progress-info").textContent = "";
  };
  window.playDone = (ok) => {
    record("playDone", [ok]);
    sequence = "";
    inGame = ok === true;
    showButtons();
    heroStatus(ok ? "Jeu lancé. Bonne chance, survivant." : "Lancement interrompu.");
    overlayEnded();
    NV.refreshState();
    if (ok && NV.keybinds) NV.keybinds.load();  // the game now holds options.txt
  };
  window.showCrash = (code, message, tail, diagnosis) => {
    record("showCrash", [code, message, tail, diagnosis]);
    endings += 1;
    inGame = false;
    showButtons();
    heroStatus("Le jeu s'est arrêté.");
    NV.crash.show(NV.text(code), NV.text(message), NV.text(tail), diagnosis);
    if (NV.keybinds) NV.keybinds.load();
  };
  window.gameExited = (code) => {
    record("gameExited", [code]);
    endings += 1;
    inGame = false;
    showButtons();
    heroStatus("Partie terminée.");
    if (NV.$("overlay-close").hidden === false) closeOverlay();
    if (NV.keybinds) NV.keybinds.load();
  };
  window.repairDone = (report) => {
    record("repairDone", [report]);
    sequence = "";
    showButtons();
    const ok = NV.isObject(report) && report.ok === true;
    if (ok) {
      NV.$("count-verified").textContent = NV.text(report.verified);
      NV.$("count-downloaded").textContent = NV.text(report.downloaded);
      NV.$("count-deleted").textContent = NV.text(report.deleted);
      NV.$("repair-counts").hidden = false;
    } else if (NV.$("error").hidden) {
      const el = NV.$("error");
      el.textContent = "La réparation n'a pas abouti.";
      el.hidden = false;
    }
    heroStatus(ok ? "Installation vérifiée." : "La réparation n'a pas abouti.");
    overlayEnded();
    NV.refreshState();
    if (NV.mods) NV.mods.invalidate();
  };
  window.shadersDone = (report) => {
    record("shadersDone", [report]);
    if (!NV.isObject(report)) return;
    if (report.ok) NV.toast("Shaders prêts.");
    else if (Array.isArray(report.failed) && report.failed.length)
      NV.toast("Shaders non téléchargés : " + report.failed.map(NV.text).join(", "), "bad");
    else NV.toast(NV.coded(report, "Téléchargement des shaders impossible."), "bad");
  };

  // « Jouer » and « Réparer » start a sequence on the host, which answers at
  // once; the callbacks above carry the rest.
  async function startSequence(op) {
    if (sequence !== "") return;
    sequence = op;
    showButtons();
    openOverlay(op === "play" ? "Lancement du jeu" : "Réparation de l'installation");
    let answer;
    try {
      answer = await window.api[op]();
    } catch (e) {
      answer = null;
    }
    if (NV.isObject(answer) && answer.ok) return;  // playDone / repairDone end it
    sequence = "";
    showButtons();
    NV.$("overlay").hidden = true;
    const why = NV.coded(answer, "Action impossible pour le moment.");
    heroStatus(why);
    NV.toast(why, "bad");
  }

  NV.wireSequences = () => {
    NV.$("play").addEventListener("click", () => startSequence("play"));
    NV.$("repair").addEventListener("click", () => startSequence("repair"));
    NV.$("overlay-close").addEventListener("click", closeOverlay);
    document.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !NV.$("overlay").hidden && !NV.$("overlay-close").hidden) closeOverlay();
    });
  };
})();
