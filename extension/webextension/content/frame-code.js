// The code of the site's registration, for the frames and windows a page writes itself
// (about:blank, srcdoc, a `javascript:` address, `document.write` into any of them),
// where the browser runs no registration. Such a frame is made by a page of the same
// origin, whose content script holds its registration's code: the frame's content
// script takes it from there, in the extension's own world where no script of the page
// reaches, and hands it to `frame-runner.js` in the frame's page world before the page
// can touch the frame. The code comes only from the extension's own worlds, never from
// a document. `TessivaFrameCode.ran`: the state of the registration run this way (null
// when none ran), for the content script.
(() => {
  'use strict';
  if (globalThis.TessivaFrameCode) return;
  // `emptyBridge()`: the sheet that holds the style rules here until the browser's own
  // is in leaves the document.
  let bridge = null;
  const frame = {
    ran: null,
    emptyBridge: () => {
      if (!bridge) return;
      const gone = bridge;
      bridge = null;
      gone.replaceSync('');
      if (document.adoptedStyleSheets.includes(gone)) {
        document.adoptedStyleSheets = document.adoptedStyleSheets.filter((sheet) => sheet !== gone);
      }
    },
  };
  // The ways the worker knows this site's policy refuses (`knownRefused`): a frame this
  // document writes tries them last, or not at all when it refuses both.
  let known = new Set();
  frame.knownRefused = (ways) => {
    known = new Set(Array.isArray(ways) ? ways : []);
    if (code) code.known = known;
  };
  globalThis.TessivaFrameCode = frame;
  // The element the registration hands the code in (named so that no page can define it
  // as an element of its own), and the one frame-runner.js waits in.
  const CODE = 'tessivacode';
  const SLOT = 'tessivaframe';
  const isWeb = location.protocol === 'http:' || location.protocol === 'https:';
  const root = document.documentElement;

  // This document's registration code for the frames it makes: {ran, css, sources}, or
  // null. Read by the content script of a frame this document makes (the same world of
  // another frame); no script of the page sees it.
  let code = null;
  globalThis.__tessivaSiteCode = () => code;

  if (isWeb) {
    // The registration of the extension's user-script world runs in the same step as
    // this script, before the page's first script. Usually it runs after it: it adds its
    // code to the root in an element and takes it away at once, and this observer hears
    // of it right after that step, before any script of the page: the element is out of
    // the document then, which no element of the document's own markup is, and no
    // script has run that could have made one. The browser runs the registrations it
    // kept over a restart before the content scripts: then the registration's second
    // element is in the root at this script's start, before the document's own markup,
    // where only a script of the extension's can have put it. Either way the second
    // element goes at once.
    if (!root) return;
    const take = (node) => {
      if (document.getElementsByTagNameNS('*', 'script').length > 0) return;
      const [ran, css, calls, ...js] = Array.from(node.childNodes, (child) => child.data);
      if ([ran, css, calls, ...js].some((text) => typeof text !== 'string')) return;
      // The scriptlets first, as the registration runs them, with this world's runner (the
      // extension's file, whole in itself); each script rule a source of its own.
      const runner = globalThis.__tessivaScriptlets && globalThis.__tessivaScriptlets.runAll;
      const scriptlets = typeof runner === 'function' && calls !== '[]'
        ? '(' + Function.prototype.toString.call(runner) + ')(' + calls + ');' : '';
      // The style rules as the lists mean them, made when a frame first asks, with this
      // world's applier (which loads after this script).
      let held = null;
      code = {
        ran,
        get css() {
          if (held === null) held = globalThis.TessivaExtendedCss.styleRulesOverPage(css);
          return held;
        },
        sources: [scriptlets].concat(js),
        known,
      };
    };
    const left = Array.from(root.children).find((child) => child.localName === CODE);
    if (left) {
      left.remove();
      take(left);
      return;
    }
    const watch = new MutationObserver((records) => {
      watch.disconnect();
      const added = records.flatMap((record) => Array.from(record.addedNodes));
      const node = added.find((item) => item.localName === CODE && !item.isConnected && item.parentNode === null);
      if (!node) return;
      // The registration's second element, made in the same step, goes too.
      for (const item of added) if (item.localName === CODE && item.parentNode === root) item.remove();
      take(node);
    });
    watch.observe(root, { childList: true });
    return;
  }

  // A frame the page wrote: frame-runner.js waits in the last element; it goes whatever
  // happens next.
  const slot = root && root.lastElementChild;
  if (!slot || slot.localName !== SLOT) return;
  slot.remove();
  // The frame's creator: the frame that holds it, or the window that opened it. One of
  // another origin is out of reach.
  const creators = [window.parent !== window ? window.parent : null, window.opener];
  for (const creator of creators) {
    try {
      const take = creator && creator.__tessivaSiteCode;
      const found = typeof take === 'function' ? take() : null;
      if (found) { code = found; break; }
    } catch (e) { /* another origin */ }
  }
  if (!code) return;
  // The style rules hold from the frame's start, in a sheet of this world's making.
  if (code.css !== '') {
    try {
      bridge = new CSSStyleSheet();
      bridge.replaceSync(code.css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, bridge];
    } catch (e) { bridge = null; }
  }
  // Each source goes in as a script element of this world's making, and "run" or
  // "compile" has frame-runner.js run it: as a script of the frame's own where the page's
  // policy allows inline scripts, else as compiled code where it allows that. The first,
  // the scriptlets, marks its element once it ran; the rest run only in the way it did.
  const MARK = '\n;document.currentScript && document.currentScript.setAttribute(\'ran\', \'\');';
  const runOne = (source, how) => {
    const script = document.createElement('script');
    script.text = source;
    slot.replaceChildren(script);
    slot.dispatchEvent(new Event(how));
    return script.hasAttribute('ran');
  };
  // A way the policy refused in one frame of the page is not tried again in the next
  // (each try it refuses is an error on the extension's page and a report to the site):
  // the frames a page writes share its policy. Those the site refused on earlier pages
  // come last, and none when it refused both; the worker hears what this frame found.
  const [first, ...rest] = code.sources;
  const refused = code.refused || (code.refused = new Set());
  const before = code.known || new Set();
  const left = ['run', 'compile'].filter((way) => !refused.has(way));
  const order = before.size === 2 ? [] : left.filter((way) => !before.has(way)).concat(left.filter((way) => before.has(way)));
  const tried = refused.size;
  const how = order.find((way) => {
    if (runOne(first + MARK, way)) return true;
    refused.add(way);
    return false;
  });
  if (how) {
    for (const source of rest) runOne(source, how);
    frame.ran = code.ran;
  }
  slot.replaceChildren();
  if (refused.size > tried || (how && before.has(how))) {
    chrome.runtime.sendMessage({ name: 'framesRefused', userInfo: { refused: Array.from(refused), worked: how || null } })
      .catch(() => {});
  }
})();
