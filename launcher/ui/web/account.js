// Signing in and out: the password form, the Discord hand-off with its
// polling, the player's name and skin.
"use strict";

(() => {
  const POLL_MS = 2000;
  // Each Discord attempt gets a number; a poll loop stops as soon as its
  // attempt is no longer the current one (cancelled, replaced, signed in).
  let discordAttempt = 0;
  let discordUrl = "";

  function showLoginError(text) {
    const e = NV.$("login-error");
    e.textContent = text || "";
    e.hidden = !text;
  }

  function setDiscordWaiting(waiting) {
    NV.$("discord-wait").hidden = !waiting;
    NV.$("discord-start").hidden = waiting;
    NV.$("login-submit").disabled = waiting;
  }

  function signedIn(answer) {
    discordAttempt++;
    setDiscordWaiting(false);
    showLoginError("");
    NV.$("login-password").value = "";
    NV.enterApp(NV.text(answer.username));
  }

  async function submitLogin(event) {
    event.preventDefault();
    const button = NV.$("login-submit");
    await NV.whileBusy(button, async () => {
      showLoginError("");
      button.textContent = "Connexion…";
      try {
        const answer = await NV.call("login", NV.$("login-name").value, NV.$("login-password").value);
        if (!answer) return;
        if (answer.ok) signedIn(answer);
        else NV.showCoded(NV.$("login-error"), answer, "Connexion impossible.");
      } finally {
        button.textContent = "Se connecter";
      }
    });
  }

  async function startDiscord() {
    showLoginError("");
    const attempt = ++discordAttempt;
    const started = await NV.whileBusy(NV.$("discord-start"), () => NV.call("login_discord"));
    if (attempt !== discordAttempt || !started) return;
    if (!started.ok) {
      NV.showCoded(NV.$("login-error"), started, "Connexion Discord impossible.");
      return;
    }
    discordUrl = NV.text(started.url);
    setDiscordWaiting(true);
    pollDiscord(attempt);
  }

  // One poll every 2 s, until the answer is something else than "waiting".
  async function pollDiscord(attempt) {
    for (;;) {
      await NV.sleep(POLL_MS);
      if (attempt !== discordAttempt) return;
      const answer = await NV.call("poll_discord");
      if (attempt !== discordAttempt) return;
      if (NV.isObject(answer) && answer.ok === false && answer.attente === true) continue;
      if (NV.isObject(answer) && answer.ok) {
        signedIn(answer);
      } else {
        setDiscordWaiting(false);
        NV.showCoded(NV.$("login-error"), answer, "Connexion Discord impossible.");
      }
      return;
    }
  }

  async function cancelDiscord() {
    discordAttempt++;
    setDiscordWaiting(false);
    await NV.call("cancel_discord");
  }

  // The preview as the host drew it: the player's skin, or a stand-in.
  async function loadSkin() {
    const answer = await NV.call("get_skin");
    const src = NV.isObject(answer) ? NV.pngSource(answer.png) : "";
    if (src) NV.$("skin").src = src;
  }

  async function changeSkin() {
    await NV.whileBusy(NV.$("change-skin"), async () => {
      const answer = await NV.call("change_skin");
      if (!NV.isObject(answer) || answer.cancelled) return;
      if (!answer.ok) {
        NV.toast(NV.coded(answer, "Le skin n'a pas été changé."), "bad");
        return;
      }
      const src = NV.pngSource(answer.png);
      if (src) NV.$("skin").src = src;
      NV.toast("Skin mis à jour.");
    });
  }

  async function logout() {
    await NV.whileBusy(NV.$("logout"), async () => {
      const answer = await NV.call("logout");
      if (answer && answer.ok) NV.leaveApp();
    });
  }

  NV.account = { loadSkin };

  NV.wireAccount = () => {
    NV.$("login-form").addEventListener("submit", submitLogin);
    NV.$("discord-start").addEventListener("click", startDiscord);
    NV.$("discord-cancel").addEventListener("click", cancelDiscord);
    NV.$("discord-reopen").addEventListener("click", () => {
      if (discordUrl) NV.call("open_url", discordUrl);
    });
    NV.$("open-register").addEventListener("click", (e) => {
      e.preventDefault();
      NV.call("open_register");
    });
    NV.$("change-skin").addEventListener("click", changeSkin);
    NV.$("logout").addEventListener("click", logout);
    NV.$("open-profile").addEventListener("click", () => NV.call("open_profile"));
  };

  // A saved sign-in that the site still accepts skips the sign-in screen.
  NV.resumeSession = async () => {
    const answer = await NV.call("resume_session");
    if (NV.isObject(answer) && answer.ok) signedIn(answer);
    else NV.showSignin();
  };
})();
