// The panel shown when the game stopped with an error: the message,
// one piece of advice read from the end of the game's log, and that log as
// plain text.
"use strict";

(() => {
  // The first rule with a pattern the log matches gives the advice; a mod's
  // name, when the pattern catches one, goes in as text.
  const RULES = [
    {
      patterns: [/OutOfMemoryError|Java heap space|GC overhead limit|Could not reserve enough space|insufficient memory/i],
      advice: () => "Le jeu a manqué de mémoire : augmente « Mémoire allouée » dans Réglages, puis relance.",
    },
    {
      patterns: [/UnsupportedClassVersionError|compiled by a more recent version|Unsupported major\.minor|requires Java \d+|Could not create the Java Virtual Machine/i],
      advice: () => "La version de Java ne convient pas au jeu : lance « Réparer l'installation » pour remettre la bonne.",
    },
    {
      patterns: [
        /Failed to load mod ['"«]?([\w.+-]+)/i,
        /\bmod ['"«]?([\w.+-]+)['"»]? (?:has )?failed to load/i,
        /Mod File: (?:.*[\\/])?([\w.+-]+\.jar)/i,
      ],
      advice: (name) => "Le mod « " + name + " » n'a pas pu se charger : lance « Réparer l'installation » ; si ça continue, envoie le rapport au staff.",
    },
    {
      patterns: [/OpenGL|GLFW error|pixel format not accelerated|graphics driver|pilote graphique/i],
      advice: () => "Le pilote graphique ou OpenGL pose problème : mets à jour le pilote de ta carte graphique, puis relance.",
    },
  ];

  NV.crashAdvice = (tail) => {
    const text = NV.text(tail);
    for (const rule of RULES)
      for (const pattern of rule.patterns) {
        const m = pattern.exec(text);
        if (m) return rule.advice(m[1]);
      }
    return "Copie le rapport et envoie-le au staff.";
  };

  function close() {
    NV.$("crash").hidden = true;
    NV.$("play").focus();
  }

  NV.crash = {
    show(code, message, tail) {
      NV.$("overlay").hidden = true;
      const m = NV.$("crash-message");
      m.replaceChildren(message, " ", NV.el("span", "code", "(" + code + ")"));
      NV.$("crash-advice").textContent = NV.crashAdvice(tail);
      NV.$("crash-tail").textContent = tail || "Le journal du jeu est vide.";
      NV.$("crash").hidden = false;
      NV.$("crash-close").focus();
    },
  };

  NV.wireCrash = () => {
    NV.$("crash-close").addEventListener("click", close);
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
