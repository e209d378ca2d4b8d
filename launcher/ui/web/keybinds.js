// The key-binding editor over the game's options.txt. A binding is changed
// by clicking its key and pressing the new key (or mouse button); the host
// checks the value and refuses changes while the game runs.
"use strict";

(() => {
  const ACTIONS = {
    "key.forward": "Avancer", "key.back": "Reculer", "key.left": "Aller à gauche", "key.right": "Aller à droite",
    "key.jump": "Sauter", "key.sneak": "S'accroupir", "key.sprint": "Courir", "key.inventory": "Inventaire",
    "key.swapOffhand": "Échanger les mains", "key.drop": "Jeter l'objet", "key.use": "Utiliser / placer",
    "key.attack": "Attaquer / casser", "key.pickItem": "Choisir le bloc", "key.chat": "Discussion",
    "key.playerlist": "Liste des joueurs", "key.command": "Commande", "key.socialInteractions": "Interactions sociales",
    "key.screenshot": "Capture d'écran", "key.togglePerspective": "Changer de vue",
    "key.smoothCamera": "Caméra cinématique", "key.fullscreen": "Plein écran", "key.spectatorOutlines": "Surligner les joueurs",
    "key.advancements": "Progrès", "key.saveToolbarActivator": "Sauver la barre", "key.loadToolbarActivator": "Charger la barre",
  };
  const KEYS = {
    space: "Espace", "left.shift": "Maj gauche", "right.shift": "Maj droite", "left.control": "Ctrl gauche",
    "right.control": "Ctrl droit", "left.alt": "Alt", "right.alt": "Alt Gr", tab: "Tab", enter: "Entrée",
    escape: "Échap", backspace: "Retour arrière", "caps.lock": "Verr. Maj", up: "Haut", down: "Bas",
    left: "Gauche", right: "Droite", unknown: "Aucune", "grave.accent": "²", "page.up": "Page préc.",
    "page.down": "Page suiv.", "left.win": "Windows", slash: "/", backslash: "\\", comma: ",", period: ".",
    minus: "-", equal: "=", semicolon: ";", apostrophe: "'", "left.bracket": "[", "right.bracket": "]",
  };
  const MOUSE = { left: "Clic gauche", right: "Clic droit", middle: "Clic molette" };
  const MODIFIERS = { SHIFT: "Maj", CONTROL: "Ctrl", ALT: "Alt" };

  function actionLabel(name) {
    if (ACTIONS[name]) return ACTIONS[name];
    const hotbar = /^key\.hotbar\.(\d)$/.exec(name);
    return hotbar ? "Barre rapide " + hotbar[1] : name;
  }

  function keyLabel(value) {
    const [key, modifier] = NV.text(value).split(":");
    let label = key;
    if (key.startsWith("key.keyboard.")) {
      const k = key.slice(13);
      if (KEYS[k]) label = KEYS[k];
      else if (k.startsWith("keypad.")) label = "Pavé " + k.slice(7).replace(/\./g, " ");
      else label = k.replace(/\./g, " ").toUpperCase();
    } else if (key.startsWith("key.mouse.")) {
      const m = key.slice(10);
      label = MOUSE[m] || "Bouton souris " + m;
    }
    return modifier ? (MODIFIERS[modifier] || modifier) + " + " + label : label;
  }

  // The game's key names follow the physical (QWERTY) position, like event.code.
  const CODE_NAMES = {
    Space: "space", Enter: "enter", Tab: "tab", Backspace: "backspace", CapsLock: "caps.lock",
    ShiftLeft: "left.shift", ShiftRight: "right.shift", ControlLeft: "left.control", ControlRight: "right.control",
    AltLeft: "left.alt", AltRight: "right.alt", MetaLeft: "left.win", MetaRight: "right.win",
    ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right", Insert: "insert", Delete: "delete",
    Home: "home", End: "end", PageUp: "page.up", PageDown: "page.down", Backquote: "grave.accent",
    Minus: "minus", Equal: "equal", BracketLeft: "left.bracket", BracketRight: "right.bracket",
    Backslash: "backslash", Semicolon: "semicolon", Quote: "apostrophe", Comma: "comma", Period: "period",
    Slash: "slash", IntlBackslash: "world.2", NumpadAdd: "keypad.add", NumpadSubtract: "keypad.subtract",
    NumpadMultiply: "keypad.multiply", NumpadDivide: "keypad.divide", NumpadEnter: "keypad.enter",
    NumpadDecimal: "keypad.decimal",
  };

  function keyFromCode(code) {
    let m;
    if ((m = /^Key([A-Z])$/.exec(code))) return "key.keyboard." + m[1].toLowerCase();
    if ((m = /^Digit(\d)$/.exec(code))) return "key.keyboard." + m[1];
    if ((m = /^Numpad(\d)$/.exec(code))) return "key.keyboard.keypad." + m[1];
    if ((m = /^F(\d{1,2})$/.exec(code))) return "key.keyboard.f" + m[1];
    return CODE_NAMES[code] ? "key.keyboard." + CODE_NAMES[code] : "";
  }
  const MOUSE_BUTTONS = ["key.mouse.left", "key.mouse.middle", "key.mouse.right", "key.mouse.4", "key.mouse.5"];
  const IS_MODIFIER = /^(Shift|Control|Alt)(Left|Right)$/;

  let running = false;
  let capture = null;  // {button, name, previous}

  function note(text) {
    const n = NV.$("keys-note");
    n.textContent = text || "";
    n.hidden = !text;
  }

  function stopCapture(shown) {
    if (!capture) return;
    capture.button.classList.remove("capturing");
    capture.button.textContent = shown;
    capture = null;
  }

  async function save(name, value) {
    const c = capture;
    stopCapture(keyLabel(value));
    const answer = await NV.call("set_keybind", name, value);
    if (NV.isObject(answer) && answer.ok) {
      c.button.dataset.value = value;
      note("");
      return;
    }
    c.button.textContent = keyLabel(c.previous);
    if (answer) note(NV.coded(answer, "Touche non enregistrée."));
  }

  function onKey(event) {
    if (!capture) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.code === "Escape") return stopCapture(keyLabel(capture.previous));
    // A modifier alone waits for the key it goes with; released alone, it is the key.
    if (IS_MODIFIER.test(event.code) && event.type === "keydown") return;
    const key = keyFromCode(event.code);
    if (!key) return;
    let value = key;
    if (!IS_MODIFIER.test(event.code)) {
      if (event.shiftKey) value += ":SHIFT";
      else if (event.ctrlKey) value += ":CONTROL";
      else if (event.altKey) value += ":ALT";
    }
    save(capture.name, value);
  }

  // A mouse button pressed on the waiting key becomes the binding; a press
  // anywhere else cancels.
  let swallowClick = false;
  function onMouse(event) {
    if (!capture) return;
    if (event.target !== capture.button) return stopCapture(keyLabel(capture.previous));
    event.preventDefault();
    event.stopPropagation();
    const value = MOUSE_BUTTONS[event.button];
    if (!value) return;
    swallowClick = event.button === 0;  // its click must not start a new capture
    save(capture.name, value);
  }

  function startCapture(button, name) {
    if (running || capture) return;
    capture = { button, name, previous: button.dataset.value };
    button.classList.add("capturing");
    button.textContent = "Appuie sur une touche…";
  }

  function render(keys) {
    const box = NV.$("keys");
    NV.clear(box);
    const names = Object.keys(keys);
    // The game's own actions first, then those of the mods, by label.
    const own = (n) => (ACTIONS[n] || /^key\.hotbar\./.test(n) ? 0 : 1);
    names.sort((a, b) => own(a) - own(b) || actionLabel(a).localeCompare(actionLabel(b), "fr"));
    let group = -1;
    for (const name of names) {
      if (own(name) !== group) {
        group = own(name);
        box.append(NV.el("h3", "", group === 0 ? "Jeu" : "Mods"));
      }
      const row = NV.el("div", "key-row");
      row.dataset.search = (actionLabel(name) + " " + name).toLowerCase();
      const label = NV.el("div", "key-label");
      label.append(NV.el("span", "", actionLabel(name)));
      if (actionLabel(name) !== name) label.append(NV.el("span", "muted small", name));
      const button = NV.el("button", "key", keyLabel(keys[name]));
      button.type = "button";
      button.dataset.value = NV.text(keys[name]);
      button.disabled = running;
      button.addEventListener("click", () => startCapture(button, name));
      row.append(label, button);
      box.append(row);
    }
    filter();
  }

  function filter() {
    const q = NV.$("keys-filter").value.trim().toLowerCase();
    for (const row of NV.$("keys").querySelectorAll(".key-row")) row.hidden = q !== "" && !row.dataset.search.includes(q);
    // A group heading goes with its rows.
    for (const h of NV.$("keys").querySelectorAll("h3")) {
      let next = h.nextElementSibling;
      let any = false;
      for (; next && next.tagName !== "H3"; next = next.nextElementSibling) any = any || !next.hidden;
      h.hidden = !any;
    }
  }

  async function load() {
    stopCapture("");
    const answer = await NV.call("get_keybinds");
    if (!NV.isObject(answer)) return;
    if (!answer.ok) {
      running = false;
      NV.clear(NV.$("keys"));
      NV.$("keys-reset").disabled = true;
      NV.showCoded(NV.$("keys-note"), answer, "Touches indisponibles.");
      return;
    }
    running = answer.running === true;
    NV.$("keys-reset").disabled = running;
    note(running ? "Ferme le jeu avant de modifier les touches." : "");
    render(NV.isObject(answer.keys) ? answer.keys : {});
  }

  async function reset() {
    if (!window.confirm("Remettre toutes les touches par défaut ? Le jeu les réécrira à son prochain lancement.")) return;
    const answer = await NV.whileBusy(NV.$("keys-reset"), () => NV.call("reset_keybinds"));
    if (!NV.isObject(answer)) return;
    if (!answer.ok) return note(NV.coded(answer, "Touches non réinitialisées."));
    NV.toast(answer.removed + " touche(s) remise(s) par défaut.");
    load();
  }

  NV.keybinds = {
    load,
    // options.txt may have changed since (a game session): read it again.
    shown() {
      if (!capture) load();
    },
  };

  NV.wireKeybinds = () => {
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("keyup", (e) => { if (capture && IS_MODIFIER.test(e.code)) onKey(e); }, true);
    document.addEventListener("mousedown", onMouse, true);
    document.addEventListener("click", (e) => {
      if (!swallowClick) return;
      swallowClick = false;
      e.preventDefault();
      e.stopPropagation();
    }, true);
    document.addEventListener("contextmenu", (e) => { if (capture) e.preventDefault(); }, true);
    NV.$("keys-filter").addEventListener("input", filter);
    NV.$("keys-reset").addEventListener("click", reset);
  };
})();
