// The launcher's own update: the offer asked for after sign-in, the banner
// with its version and notes, the attempt and its status lines.
"use strict";

(() => {
  let running = false;
  // Set when the package manager installed this launcher: the package's page.
  let packagePage = "";

  function showUpdateError(text) {
    const e = NV.$("update-error");
    e.textContent = text || "";
    e.hidden = !text;
  }

  function showUpdateStatus(text) {
    NV.$("update-status").textContent = NV.text(text);
  }

  // Asked once per sign-in; no offer hides the banner.
  NV.checkUpdate = async () => {
    const answer = await NV.call("check_update");
    const offer = NV.isObject(answer) && NV.isObject(answer.update) ? answer.update : null;
    NV.$("update-banner").hidden = !offer;
    if (!offer) return;
    packagePage = typeof offer.paquet === "string" ? offer.paquet : "";
    const button = NV.$("update-apply");
    button.textContent = packagePage ? "Télécharger le paquet" : "Mettre à jour";
    button.hidden = false;
    NV.$("update-version").textContent = NV.text(offer.version);
    const notes = NV.$("update-notes");
    notes.textContent = NV.text(offer.notes);
    notes.hidden = !offer.notes;
    showUpdateError("");
    showUpdateStatus("");
  };

  // Status lines of the host go here while the update runs.
  NV.updateRunning = () => running;
  NV.updateStatus = showUpdateStatus;

  async function applyUpdate() {
    const button = NV.$("update-apply");
    if (packagePage) {
      // The package replaces this launcher, not the launcher itself.
      NV.call("open_url", packagePage);
      return;
    }
    await NV.whileBusy(button, async () => {
      running = true;
      showUpdateError("");
      showUpdateStatus("");
      try {
        const answer = await NV.call("apply_update");
        if (NV.isObject(answer) && answer.ok) {
          // The host ends this launcher in a moment; the new one is starting.
          showUpdateStatus("Le nouveau launcher démarre…");
          button.hidden = true;
          return;
        }
        showUpdateError(NV.isObject(answer) ? NV.text(answer.error) : "Mise à jour impossible.");
      } finally {
        running = false;
      }
    });
  }

  NV.wireUpdate = () => {
    NV.$("update-apply").addEventListener("click", applyUpdate);
  };
})();
