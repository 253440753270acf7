// The code of the site's registration, for the frames and windows a page writes itself
// (about:blank, srcdoc, a `javascript:` address, `document.write` into any of them),
// where the browser runs no registration. Such a frame is made by a page of the same
// origin, whose content script holds its registration's code: the frame's content
// script takes it from there, in the extension's own world where no script of the page
// reaches, and hands it to `frame-runner.js` in the frame's page world before the page
// can touch the frame. `TessivaFrameCode.ran`: the event that the registration run this
// way answers (null when none ran), for the content script.
(() => {
  'use strict';
  if (globalThis.TessivaFrameCode) return;
  // `emptyBridge()`: empties the sheet the registration run here adopted, once the
  // browser's own is in (a document the page wrote anew lost the registration's
  // listener that would).
  let bridge = null;
  const frame = {
    ran: null,
    emptyBridge: () => {
      if (bridge) bridge.replaceSync('');
      bridge = null;
    },
  };
  globalThis.TessivaFrameCode = frame;
  // The element a registration and frame-runner.js wait in; both name it so.
  const SLOT = 'tessiva-frame-code';
  const isWeb = location.protocol === 'http:' || location.protocol === 'https:';
  const root = document.documentElement;

  // This document's registration code for the frames it makes: {ran, sources}, or null.
  let code = null;
  // In a web document, the element its registration added, read when a frame asks.
  let codeElement = null;
  // Read by the content script of a frame this document makes (the same world of
  // another frame); no script of the page sees it.
  globalThis.__tessivaSiteCode = () => {
    if (codeElement) {
      const [ran, ...sources] = Array.from(codeElement.childNodes, (node) => node.data);
      if (typeof ran === 'string' && sources.length > 0 && sources.every((text) => typeof text === 'string')) {
        code = { ran, sources };
      }
      codeElement = null;
    }
    return code;
  };

  if (isWeb) {
    // A registration runs after this script, in the same step before the page's first
    // script, and adds its code in an element; it is taken away as soon as it is in
    // (before any script of the page), and only this world holds it then. Only the
    // first change of the document is looked at: the parser's own comes before any
    // script of the page, so no element a page adds is ever taken away.
    if (!root) return;
    const watch = new MutationObserver((records) => {
      watch.disconnect();
      const node = records[0].addedNodes[0];
      if (!node || node.localName !== SLOT || node.parentNode !== root) return;
      node.remove();
      codeElement = node;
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
  // The sources go in as script elements of this world's making: the page's world only
  // moves them, and reads no text of them unless it compiles it.
  const fill = () => {
    slot.replaceChildren(...code.sources.map((source) => {
      const script = document.createElement('script');
      script.textContent = source;
      return script;
    }));
  };
  // The hand-over, the first source, answers its event once it ran; the rest run only
  // in the way it did.
  const ran = () => !document.dispatchEvent(new Event(code.ran, { cancelable: true }));
  const runAll = (how) => {
    fill();
    slot.dispatchEvent(new Event(how));
    if (!ran()) return false;
    for (let i = 1; i < code.sources.length; ++i) slot.dispatchEvent(new Event(how));
    return true;
  };
  // Where the page's policy forbids inline scripts, compiled code, if it allows that.
  const adopted = document.adoptedStyleSheets.length;
  if (!runAll('run')) runAll('compile');
  slot.replaceChildren();
  if (!ran()) return;
  frame.ran = code.ran;
  // A new frame adopts no sheet of its own before the registration's.
  const sheets = document.adoptedStyleSheets;
  if (sheets.length > adopted) bridge = sheets[sheets.length - 1];
})();
