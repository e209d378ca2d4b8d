// Start of the page: which screen shows, the tabs, and what is asked of the
// host at start (site reachable, launcher state, saved sign-in).
"use strict";

(() => {
  function showScreen(id) {
    for (const s of document.querySelectorAll(".screen")) s.hidden = s.id !== id;
    document.body.classList.remove("booting");
  }

  NV.showSignin = () => {
    showScreen("signin");
    const name = NV.$("login-name");
    (name.value ? NV.$("login-password") : name).focus();
  };

  NV.enterApp = (username) => {
    NV.$("player-name").textContent = username;
    showScreen("app");
    NV.account.loadSkin();
    NV.panels.loadNews();
    NV.panels.status.start();
    NV.checkUpdate();
    if (currentTab !== "news") tabShown(currentTab);
  };

  NV.leaveApp = () => {
    NV.panels.status.stop();
    NV.$("skin").removeAttribute("src");
    NV.$("login-password").value = "";
    NV.showSignin();
  };

  let currentTab = "news";
  function tabShown(name) {
    if (name === "mods") NV.mods.shown();
    if (name === "keys") NV.keybinds.shown();
  }
  function selectTab(name) {
    currentTab = name;
    for (const b of NV.$("tabs").querySelectorAll("button")) b.classList.toggle("active", b.dataset.tab === name);
    for (const p of document.querySelectorAll(".panel")) p.hidden = p.id !== "tab-" + name;
    tabShown(name);
  }

  function showState(state, since) {
    if (!NV.isObject(state)) return;
    NV.showGameRunning(state.game_running === true, since);
    const tagline = NV.text(state.tagline);
    NV.$("signin-tagline").textContent = tagline;
    NV.$("app-tagline").textContent = tagline;
    const version = "Launcher v" + NV.text(state.version);
    NV.$("signin-foot").textContent = version + " · Minecraft " + NV.text(state.mc_version);
    NV.$("app-version").textContent = version;
    NV.$("versions").textContent = "Minecraft " + NV.text(state.mc_version) + " · Forge " + NV.text(state.forge_short);
    NV.$("install-state").textContent = state.installed ? "Jeu installé" : "Le jeu sera installé au premier lancement";
    const port = Number(state.server_port);
    NV.$("server-address").textContent = NV.text(state.server_ip) + (port && port !== 25565 ? ":" + port : "");
    const login = NV.$("login-name");
    if (!login.value && state.username) {
      login.value = NV.text(state.username);
      if (document.activeElement === login) NV.$("login-password").focus();
    }
    NV.showSettings(state);
  }

  // Asked again after Play and repair: the installation's state changed.
  NV.refreshState = () => {
    const since = NV.gameEndings();
    return NV.call("get_state").then((state) => showState(state, since));
  };

  async function start() {
    NV.wireSequences();
    NV.wireCrash();
    NV.wireSettings();
    NV.wireAccount();
    NV.wirePanels();
    NV.wireKeybinds();
    NV.wireUpdate();
    for (const b of NV.$("tabs").querySelectorAll("button")) b.addEventListener("click", () => selectTab(b.dataset.tab));

    NV.call("ping_site").then((answer) => {
      NV.$("banner").hidden = !(NV.isObject(answer) && answer.ok === false);
    });
    NV.refreshState();
    NV.resumeSession();
  }

  if (window.apiReady) start();
  else window.addEventListener("apiready", start, { once: true });
})();
