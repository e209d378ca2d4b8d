// The panel shown when the game stopped with an error: the message, what
// the host's crash doctor read (title, advice, who is at fault, a remedy to
// apply, the other possible causes), then the end of the game's log. Every
// text goes in as text: the log and the diagnosis come from the game's files.
"use strict";

(() => {
  let offer = null;  // the remedy shown, as the host described it

  function close() {
    NV.$("crash").hidden = true;
    NV.$("play").focus();
  }

  function askToConfirm(show) {
    NV.$("crash-confirm").hidden = !show;
    NV.$("crash-action").hidden = show || !offer;
    if (show) {
      NV.$("crash-confirm-text").textContent = NV.text(offer.confirm);
      NV.$("crash-confirm-no").focus();
    }
  }

  async function apply() {
    const name = NV.text(offer && offer.name);
    askToConfirm(false);
    if (name === "repair") {
      // The page's own repair, with its progress overlay.
      close();
      NV.$("repair").click();
      return;
    }
    const answer = await NV.call("crash_action", name);
    if (!NV.isObject(answer)) return;
    if (answer.ok) {
      NV.toast(NV.text(answer.message));
      NV.$("crash-action").hidden = true;
      NV.refreshState();
    } else {
      NV.toast(NV.coded(answer, "Action impossible."), "bad");
    }
  }

  function showDiagnosis(d) {
    const diagnosis = NV.isObject(d) ? d : {};
    const culprits = Array.isArray(diagnosis.culprits) ? diagnosis.culprits : [];
    const notes = Array.isArray(diagnosis.culprit_notes) ? diagnosis.culprit_notes : [];
    const also = Array.isArray(diagnosis.also_titles) ? diagnosis.also_titles : [];
    NV.$("crash-diagnosis").textContent = NV.text(diagnosis.title);
    NV.$("crash-diagnosis").hidden = !diagnosis.title;
    NV.$("crash-advice").textContent = NV.text(diagnosis.advice) || "Copie le rapport et envoie-le au staff.";
    const named = culprits.map((c, i) => NV.text(c) + (notes[i] ? " (" + NV.text(notes[i]) + ")" : ""));
    NV.$("crash-culprit").textContent = named.length ? "En cause : " + named.join(", ") : "";
    NV.$("crash-culprit").hidden = named.length === 0;
    NV.$("crash-also").textContent = also.length ? "Autres causes possibles : " + also.map(NV.text).join(" ; ") : "";
    NV.$("crash-also").hidden = also.length === 0;
    NV.$("crash-matched").textContent = diagnosis.matched ? "Ligne décisive : " + NV.text(diagnosis.matched) : "";
    NV.$("crash-matched").hidden = !diagnosis.matched;
    offer = NV.isObject(diagnosis.action) && diagnosis.action.name ? diagnosis.action : null;
    NV.$("crash-action").textContent = offer ? NV.text(offer.label) : "";
    NV.$("crash-action").hidden = !offer;
    NV.$("crash-confirm").hidden = true;
  }

  NV.crash = {
    show(code, message, tail, diagnosis) {
      NV.$("overlay").hidden = true;
      const m = NV.$("crash-message");
      m.replaceChildren(message, " ", NV.el("span", "code", "(" + code + ")"));
      showDiagnosis(diagnosis);
      NV.$("crash-tail").textContent = tail || "Le journal du jeu est vide.";
      NV.$("crash").hidden = false;
      NV.$("crash-close").focus();
    },
  };

  NV.wireCrash = () => {
    NV.$("crash-close").addEventListener("click", close);
    NV.$("crash-action").addEventListener("click", () => offer && askToConfirm(true));
    NV.$("crash-confirm-yes").addEventListener("click", () => NV.whileBusy(NV.$("crash-confirm-yes"), apply));
    NV.$("crash-confirm-no").addEventListener("click", () => askToConfirm(false));
    NV.$("crash-copy").addEventListener("click", () =>
      NV.whileBusy(NV.$("crash-copy"), async () => {
        const answer = await NV.call("copy_report");
        if (NV.isObject(answer) && answer.ok) NV.toast("Rapport copié : colle-le dans ton message au staff.");
        else if (answer) NV.toast("Rapport enregistré, mais pas copié : " + NV.text(answer.path), "bad");
      }));
    document.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !NV.$("crash").hidden) close();
    });
  };
})();
