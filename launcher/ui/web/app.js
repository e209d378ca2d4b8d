// A first page: a few settings through set_opt, and every callback of the
// host shown as it arrives.
"use strict";

const MAX_SHOWN = 60;
// Every callback received, in order; the list shows only the last ones.
window.received = [];

function record(name, args) {
  window.received.push([name, ...args]);
  const list = document.getElementById("received");
  const item = document.createElement("li");
  item.textContent = window.received.length + ". " + name + "(" + args.map((a) => JSON.stringify(a)).join(", ") + ")";
  list.prepend(item);
  while (list.children.length > MAX_SHOWN) list.lastElementChild.remove();
  document.getElementById("received-count").textContent = String(window.received.length);
}

window.setStep = (step) => {
  record("setStep", [step]);
  for (const el of document.querySelectorAll("#steps span")) {
    const n = Number(el.dataset.step);
    el.classList.toggle("done", step > 0 && n < step);
    el.classList.toggle("current", n === step);
  }
  document.getElementById("steps").classList.toggle("failed", step === 0);
};
window.setStatus = (text) => {
  record("setStatus", [text]);
  document.getElementById("status").textContent = text;
};
window.setProgress = (fraction, info) => {
  record("setProgress", [fraction, info]);
  document.getElementById("bar-fill").style.width = (fraction * 100).toFixed(1) + "%";
};
window.showError = (code, message, detail) => {
  record("showError", [code, message, detail]);
  const el = document.getElementById("error");
  el.textContent = message + " (" + code + ")";
  el.hidden = false;
};
window.playDone = (ok) => record("playDone", [ok]);
window.showCrash = (code, message, tail) => record("showCrash", [code, message, tail]);
window.gameExited = (code) => record("gameExited", [code]);
window.repairDone = (report) => record("repairDone", [report]);
window.shadersDone = (report) => record("shadersDone", [report]);

function showStored(id, text) {
  document.getElementById(id).textContent = text;
}

async function setOpt(key, value, shownId, describe) {
  try {
    const answer = await window.api.set_opt(key, value);
    showStored(shownId, answer.ok ? describe(answer.value) : "refusé");
    return answer;
  } catch (e) {
    showStored(shownId, "échec de l'enregistrement");
    return { ok: false };
  }
}

function wire() {
  const ram = document.getElementById("ram");
  ram.addEventListener("input", () => {
    document.getElementById("ram-shown").textContent = ram.value + " Mo";
  });
  ram.addEventListener("change", () => setOpt("ram_mb", ram.value, "ram-value", (v) => v + " Mo"));

  const yesNo = (v) => (v ? "oui" : "non");
  const fullscreen = document.getElementById("fullscreen");
  fullscreen.addEventListener("change", () => setOpt("fullscreen", fullscreen.checked, "fullscreen-value", yesNo));

  const maxFps = document.getElementById("max-fps");
  maxFps.addEventListener("change", () => setOpt("max_fps", maxFps.value, "max-fps-value", (v) => v));

  const shaders = document.getElementById("shaders");
  shaders.addEventListener("change", async () => {
    const answer = await setOpt("shaders", shaders.checked, "shaders-value", yesNo);
    // The packs are fetched as soon as the shaders are turned on.
    if (answer.ok && answer.value) window.api.enable_shaders().catch(() => {});
  });
}

if (window.apiReady) wire();
else window.addEventListener("apiready", wire, { once: true });
