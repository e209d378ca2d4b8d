// The settings panel: each control saves its setting through set_opt and
// shows, on its right, the value the host stored.
"use strict";

(() => {
  const yesNo = (v) => (v ? "oui" : "non");
  const megabytes = (v) => v + " Mo";
  const fpsLabel = (v) => ({ auto: "Auto", 260: "Illimité" })[v] || String(v);
  const GRAPHICS = { perf: "Performance", balanced: "Équilibré", ultra: "Ultra" };
  const distance = (v) => (v === "auto" ? "Auto" : v + " tronçons");
  const packLabel = (v) => (v === "" ? "Auto" : v === "none" ? "Aucun" : v);
  const argsLabel = (v) => (NV.text(v) === "" ? "aucun" : "enregistrés");
  let storedRes = { w: 1280, h: 720 };
  const resLabel = () => storedRes.w + " × " + storedRes.h;

  // Keys the player changed here: a late get_state answer must not undo them.
  const touched = new Set();

  async function setOpt(key, value, shownId, describe) {
    touched.add(key);
    const shown = NV.$(shownId);
    try {
      const answer = await window.api.set_opt(key, value);
      shown.textContent = answer.ok ? describe(answer.value) : "refusé";
      return answer;
    } catch (e) {
      shown.textContent = "échec de l'enregistrement";
      return { ok: false };
    }
  }

  let machineMb = 0;
  function showRam(value) {
    NV.$("ram-shown").textContent = megabytes(value);
  }
  // The memory line of the play card follows the stored value.
  function showStoredRam(value) {
    NV.$("ram-value").textContent = megabytes(value);
    NV.$("ram-summary").textContent = "Mémoire du jeu : " + value + " Mo" + (machineMb > 0 ? " sur " + machineMb + " Mo" : "");
  }

  NV.wireSettings = () => {
    const ram = NV.$("ram");
    ram.addEventListener("input", () => showRam(ram.value));
    ram.addEventListener("change", async () => {
      const answer = await setOpt("ram_mb", ram.value, "ram-value", megabytes);
      if (answer.ok) showStoredRam(answer.value);
    });

    const fullscreen = NV.$("fullscreen");
    fullscreen.addEventListener("change", () => setOpt("fullscreen", fullscreen.checked, "fullscreen-value", yesNo));

    const keepOpen = NV.$("keep-open");
    keepOpen.addEventListener("change", () => setOpt("keep_open", keepOpen.checked, "keep-open-value", yesNo));

    const maxFps = NV.$("max-fps");
    maxFps.addEventListener("change", () =>
      setOpt("max_fps", maxFps.value, "max-fps-value", fpsLabel));

    const autoConnect = NV.$("auto-connect");
    autoConnect.addEventListener("change", () => setOpt("auto_connect", autoConnect.checked, "auto-connect-value", yesNo));

    for (const [id, key] of [["res-w", "w"], ["res-h", "h"]]) {
      const input = NV.$(id);
      input.addEventListener("change", async () => {
        const answer = await setOpt(id === "res-w" ? "res_w" : "res_h", input.value, "res-value", (v) => {
          storedRes[key] = v;
          return resLabel();
        });
        if (answer.ok) input.value = String(answer.value);  // the clamped value
      });
    }

    for (const [id, key] of [["render-distance", "render_distance"], ["dh-distance", "dh_distance"]]) {
      const select = NV.$(id);
      select.addEventListener("change", () => setOpt(key, select.value, id + "-value", distance));
    }

    const pack = NV.$("shader-pack");
    pack.addEventListener("change", () => setOpt("shader_pack", pack.value, "shader-pack-value", packLabel));

    const jvm = NV.$("jvm-args");
    jvm.addEventListener("change", () => setOpt("jvm_args", jvm.value, "jvm-args-value", argsLabel));

    const graphics = NV.$("graphics");
    graphics.addEventListener("change", () =>
      setOpt("graphics", graphics.value, "graphics-value", (v) => GRAPHICS[v] || v));

    const shaders = NV.$("shaders");
    shaders.addEventListener("change", async () => {
      const answer = await setOpt("shaders", shaders.checked, "shaders-value", yesNo);
      // The packs are fetched as soon as the shaders are turned on.
      if (!answer.ok || !answer.value) return;
      try {
        const started = await window.api.enable_shaders();
        if (NV.isObject(started) && started.ok === false) NV.toast(NV.coded(started, "Téléchargement des shaders impossible."), "bad");
      } catch (e) {
        NV.toast("Bientôt disponible");
      }
    });
  };

  // Puts the stored settings (from get_state) into the controls.
  NV.showSettings = (state) => {
    const s = NV.isObject(state.settings) ? state.settings : {};
    const ram = NV.$("ram");
    const total = Number(state.total_ram_mb) || 0;
    machineMb = total;
    // The slider stops at the machine's memory (within the accepted range).
    if (total >= 2048) ram.max = String(Math.min(32768, Math.floor(total / 512) * 512));
    if (typeof s.ram_mb === "number" && !touched.has("ram_mb")) {
      ram.value = String(s.ram_mb);
      showRam(s.ram_mb);
      showStoredRam(s.ram_mb);
    }
    const check = (id, key) => {
      if (typeof s[key] !== "boolean" || touched.has(key)) return;
      NV.$(id).checked = s[key];
      NV.$(id + "-value").textContent = yesNo(s[key]);
    };
    check("fullscreen", "fullscreen");
    check("shaders", "shaders");
    check("keep-open", "keep_open");
    const pick = (id, key, describe) => {
      const select = NV.$(id);
      const value = NV.text(s[key]);
      if (touched.has(key) || ![...select.options].some((o) => o.value === value)) return;
      select.value = value;
      NV.$(id + "-value").textContent = describe(value);
    };
    check("auto-connect", "auto_connect");
    // The packs the site offers, as options; the stored one is kept even
    // when the site does not list it (any more).
    const pack = NV.$("shader-pack");
    const names = Array.isArray(state.shaderpacks) ? state.shaderpacks.map(NV.text).filter((n) => n) : [];
    if (typeof s.shader_pack === "string" && s.shader_pack && s.shader_pack !== "none" && !names.includes(s.shader_pack))
      names.push(s.shader_pack);
    for (const o of [...pack.options]) if (o.value !== "" && o.value !== "none") o.remove();
    for (const name of names) {
      const o = NV.el("option", "", name);
      o.value = name;
      pack.append(o);
    }
    pick("shader-pack", "shader_pack", packLabel);
    pick("render-distance", "render_distance", distance);
    pick("dh-distance", "dh_distance", distance);
    for (const [id, key] of [["res-w", "res_w"], ["res-h", "res_h"]]) {
      if (typeof s[key] !== "number" || touched.has(key)) continue;
      NV.$(id).value = String(s[key]);
      storedRes[key === "res_w" ? "w" : "h"] = s[key];
      NV.$("res-value").textContent = resLabel();
    }
    if (typeof s.jvm_args === "string" && !touched.has("jvm_args")) {
      NV.$("jvm-args").value = s.jvm_args;
      NV.$("jvm-args-value").textContent = argsLabel(s.jvm_args);
    }
    pick("max-fps", "max_fps", fpsLabel);
    pick("graphics", "graphics", (v) => GRAPHICS[v] || v);
    NV.$("data-dir").textContent = NV.text(state.data_dir);
  };
})();
