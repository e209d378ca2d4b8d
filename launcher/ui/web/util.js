// Helpers shared by the page's scripts. Each script adds its part to NV.
// Text that comes from the host only ever reaches the page through
// textContent (or a checked attribute), never as markup.
"use strict";

const NV = (window.NV = {});

NV.$ = (id) => document.getElementById(id);

NV.el = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
};

NV.clear = (node) => node.replaceChildren();

NV.isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// "message (E-XXX-nn)" for a refusal, or a fallback when the host gave none.
NV.coded = (answer, fallback) => {
  if (!NV.isObject(answer) || typeof answer.error !== "string" || answer.error === "") return fallback;
  return typeof answer.code === "string" && answer.code ? answer.error + " (" + answer.code + ")" : answer.error;
};

// The same, into an element, with the code kept on one line.
NV.showCoded = (el, answer, fallback) => {
  const message = NV.isObject(answer) && typeof answer.error === "string" && answer.error ? answer.error : fallback;
  el.replaceChildren(message);
  if (NV.isObject(answer) && answer.error && typeof answer.code === "string" && answer.code)
    el.append(" ", NV.el("span", "code", "(" + answer.code + ")"));
  el.hidden = false;
};

// Sizes the French way: 1,50 Mo.
NV.megabytes = (n, digits) =>
  Number(n || 0).toLocaleString("fr-FR", { minimumFractionDigits: digits, maximumFractionDigits: digits }) + " Mo";

let toastTimer = 0;
NV.toast = (message, kind) => {
  const t = NV.$("toast");
  t.textContent = message;
  t.className = "toast" + (kind ? " " + kind : "");
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, 4500);
};

// Calls an operation of the host. A rejected call is a failure the host did
// not expect: the player gets a short notice and the caller gets null.
NV.call = async (op, ...args) => {
  try {
    return await window.api[op](...args);
  } catch (e) {
    console.warn("appel refusé", op, e && e.message);
    NV.toast("Action impossible pour le moment.", "bad");
    return null;
  }
};

// Keeps a button disabled while its work runs, so a double click sends one call.
NV.whileBusy = async (button, work) => {
  if (button.disabled) return undefined;
  button.disabled = true;
  try {
    return await work();
  } finally {
    button.disabled = false;
  }
};

NV.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A PNG as the host sends it (Base64) as an image address; anything else is dropped.
NV.pngSource = (base64) =>
  typeof base64 === "string" && base64 !== "" && /^[A-Za-z0-9+/]+={0,2}$/.test(base64)
    ? "data:image/png;base64," + base64
    : "";

const MONTHS = ["janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre",
  "octobre", "novembre", "décembre"];

// "2026-01-10" becomes "10 janvier 2026"; any other text is kept as it is.
NV.frenchDate = (text) => {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(NV.text(text));
  if (!m || Number(m[2]) < 1 || Number(m[2]) > 12) return NV.text(text);
  return Number(m[3]) + " " + MONTHS[Number(m[2]) - 1] + " " + m[1];
};

NV.text = (v) => (v === undefined || v === null ? "" : String(v));
