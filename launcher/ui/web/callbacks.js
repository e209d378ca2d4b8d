// The host drives the page through these global functions (from any of its
// threads, in order); every call is also kept in window.received and listed
// in the support panel. « Jouer » and « Réparer l'installation » live here too,
// since their outcome comes back through these callbacks.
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

  const setStatusText = (text) => { NV.$("status").textContent = text; };

  function hideError() {
    NV.$("error").hidden = true;
    NV.$("crash").hidden = true;
  }

  function showErrorText(text) {
    const el = NV.$("error");
    el.textContent = text;
    el.hidden = false;
  }

  function formatInfo(info) {
    if (!NV.isObject(info) || typeof info.speed !== "number") return "";
    const speed = info.speed >= 1048576 ? (info.speed / 1048576).toFixed(1) + " Mo/s" : Math.round(info.speed / 1024) + " Ko/s";
    const parts = [speed];
    if (typeof info.eta === "number" && info.eta >= 0) {
      const eta = Math.round(info.eta);
      parts.push(eta >= 60 ? "encore " + Math.floor(eta / 60) + " min " + (eta % 60) + " s" : "encore " + eta + " s");
    }
    if (typeof info.file === "string" && info.file) parts.push(info.file);
    return parts.join(" · ");
  }

  // Buttons that stay disabled from « Jouer » or « Réparer » until the sequence ends.
  function sequenceRunning(running) {
    NV.$("play").disabled = running;
    NV.$("repair").disabled = running;
  }

  window.setStep = (step) => {
    record("setStep", [step]);
    const steps = NV.$("steps");
    steps.hidden = false;
    for (const el of steps.querySelectorAll("span")) {
      const n = Number(el.dataset.step);
      el.classList.toggle("done", step > 0 && n < step);
      el.classList.toggle("current", n === step);
    }
    steps.classList.toggle("failed", step === 0);
    if (step > 0) hideError();
  };
  window.setStatus = (text) => {
    record("setStatus", [text]);
    setStatusText(NV.text(text));
  };
  window.setProgress = (fraction, info) => {
    record("setProgress", [fraction, info]);
    const f = Math.min(1, Math.max(0, Number(fraction) || 0));
    NV.$("bar-fill").style.width = (f * 100).toFixed(1) + "%";
    NV.$("progress-info").textContent = formatInfo(info);
  };
  window.showError = (code, message, detail) => {
    record("showError", [code, message, detail]);
    showErrorText(NV.text(message) + " (" + NV.text(code) + ")");
    if (detail) {
      NV.$("crash-tail").textContent = NV.text(detail);
      NV.$("crash").hidden = false;
    }
  };
  window.playDone = (ok) => {
    record("playDone", [ok]);
    sequenceRunning(false);
    if (ok && NV.keybinds) NV.keybinds.load();  // the game now holds options.txt
  };
  window.showCrash = (code, message, tail) => {
    record("showCrash", [code, message, tail]);
    showErrorText(NV.text(message) + " (" + NV.text(code) + ")");
    NV.$("crash-tail").textContent = NV.text(tail);
    NV.$("crash").hidden = !tail;
    if (NV.keybinds) NV.keybinds.load();
  };
  window.gameExited = (code) => {
    record("gameExited", [code]);
    setStatusText("Partie terminée.");
    if (NV.keybinds) NV.keybinds.load();
  };
  window.repairDone = (report) => {
    record("repairDone", [report]);
    sequenceRunning(false);
    if (NV.isObject(report) && report.ok === false && NV.$("error").hidden) showErrorText("La réparation n'a pas abouti.");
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

  // « Jouer » and « Réparer » start a sequence on the host; until the host
  // offers the operation, the call is refused and the player is told so.
  async function startSequence(op) {
    hideError();
    sequenceRunning(true);
    let answer;
    try {
      answer = await window.api[op]();
    } catch (e) {
      sequenceRunning(false);
      NV.toast("Bientôt disponible");
      return;
    }
    if (!NV.isObject(answer) || !answer.ok) {
      sequenceRunning(false);
      showErrorText(NV.coded(answer, "Action impossible pour le moment."));
    }
    // Otherwise playDone / repairDone end it.
  }

  NV.wireSequences = () => {
    NV.$("play").addEventListener("click", () => startSequence("play"));
    NV.$("repair").addEventListener("click", () => startSequence("repair"));
  };
})();
