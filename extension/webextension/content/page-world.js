// Runs in the page's own world beside the scriptlet runner: the extension's content
// script hands it the page's scripts and scriptlet calls, which must run where the
// page's own code lives to take effect.
(function () {
  'use strict';
  if (globalThis.__tessivaPageWorld) return;
  globalThis.__tessivaPageWorld = true;
  const missing = new Set();

  const runScript = (code) => {
    try { (0, Function)(code)(); } catch (e) { }
  };

  document.addEventListener('tessiva:page-world', (event) => {
    let work;
    try { work = JSON.parse(event.detail); } catch (e) { return; }
    if (!work || typeof work !== 'object') return;
    (Array.isArray(work.js) ? work.js : []).forEach((code) => { if (typeof code === 'string') runScript(code); });
    const runner = globalThis.__tessivaScriptlets;
    for (const call of Array.isArray(work.scriptlets) ? work.scriptlets : []) {
      if (!call || typeof call.name !== 'string') continue;
      const args = Array.isArray(call.args) ? call.args : [];
      if (runner && runner.run(call.name, args)) continue;
      if (!missing.has(call.name)) {
        missing.add(call.name);
        console.warn('Scriptlet not available, skipped: ' + call.name);
      }
    }
  });
})();
