// Runs rules in a page's own world as code the browser injects itself, with the rules
// as its arguments or as its own source: no script of the page can stop, read or
// replace them on the way, and the page's Content-Security-Policy does not apply.
// Scriptlets go as the runner's function (whole in itself) with the calls as its
// arguments. Each script rule is user-script code of its own, so that no rule changes
// how another runs; the browser runs user scripts only once the user allowed them for
// the extension ("Allow user scripts"), and without that no script rule runs.
'use strict';

// Chromium hands out the API, but its calls throw while user scripts are not allowed.
// The call asks for one registration only: the browser may hold thousands.
const userScriptsAllowed = () => {
  try {
    chrome.userScripts.getScripts({ ids: ['site-rules:entries:*'] }).catch(() => {});
    return true;
  } catch (e) {
    return false;
  }
};

// The document a content script's message came from (only it, even if the frame has
// moved on since).
const pageTarget = (sender) => (typeof sender.documentId === 'string'
  ? { tabId: sender.tab.id, documentIds: [sender.documentId] }
  : { tabId: sender.tab.id, frameIds: [sender.frameId] });

// The scripts and scriptlet calls of a content script's request, in the form the
// browser takes; anything else is left out.
const pageWork = (work) => {
  const list = (value) => (Array.isArray(value) ? value : []);
  return {
    js: list(work && work.js).filter((code) => typeof code === 'string'),
    scriptlets: list(work && work.scriptlets)
      .filter((call) => call && typeof call.name === 'string')
      .map((call) => ({ name: call.name, args: list(call.args).filter((arg) => typeof arg === 'string') })),
  };
};

// Runs `work` ({js, scriptlets}) in the target's page world: scriptlets first, then each
// script. What ran: {scriptlets: a flag per call (false: no such scriptlet), js: a flag
// per script (false: user scripts not allowed, or it does not parse)}. Throws when the browser refused (the
// document is gone, or a page the extension may not touch).
const runInPage = async (target, work) => {
  const ran = { scriptlets: work.scriptlets.map(() => false), js: work.js.map(() => false) };
  if (work.scriptlets.length > 0) {
    const [result] = await chrome.scripting.executeScript({
      target, world: 'MAIN', injectImmediately: true, func: globalThis.__tessivaScriptlets.runAll, args: [work.scriptlets],
    });
    if (result && Array.isArray(result.result)) ran.scriptlets = work.scriptlets.map((_, i) => result.result[i] === true);
  }
  if (work.js.length > 0 && userScriptsAllowed()) {
    // One injection per rule: a rule that does not parse fails alone.
    for (let i = 0; i < work.js.length; ++i) {
      ran.js[i] = await chrome.userScripts.execute({
        target, world: 'MAIN', injectImmediately: true, js: [{ code: work.js[i] }],
      }).then((results) => !(results || []).some((result) => result && result.error), () => false);
    }
  }
  return ran;
};
