// The element picker: outlines the element under the pointer; a click picks it and
// hands the host one hiding rule for it on this page's domain, Escape gives up.
(function () {
  'use strict';
  if (globalThis.TessivaElementPicker) return;

  const cssEscape = (text) => (globalThis.CSS && CSS.escape ? CSS.escape(text) : text.replace(/[^\w-]/g, '\\$&'));
  const isUnique = (selector) => {
    try { return document.querySelectorAll(selector).length === 1; } catch (e) { return false; }
  };

  // A selector that names only `element`: its id, else its tag and classes, made
  // unique with the position among its siblings and its parents' selectors.
  const selectorOf = (element) => {
    const parts = [];
    for (let node = element; node && node.nodeType === Node.ELEMENT_NODE; node = node.parentElement) {
      if (node.id && isUnique('#' + cssEscape(node.id))) {
        parts.unshift('#' + cssEscape(node.id));
        break;
      }
      let part = node.localName;
      const classes = Array.from(node.classList).filter((c) => !c.startsWith('tessiva-')).map((c) => '.' + cssEscape(c));
      part += classes.join('');
      const parent = node.parentElement;
      if (parent) {
        const sameKind = Array.from(parent.children).filter((child) => child.localName === node.localName);
        if (sameKind.length > 1 && !isUnique([part, ...parts].join(' > '))) {
          part += ':nth-of-type(' + (sameKind.indexOf(node) + 1) + ')';
        }
      }
      parts.unshift(part);
      if (isUnique(parts.join(' > '))) break;
      if (node.localName === 'body') break;
    }
    return parts.join(' > ');
  };

  const start = (onRule) => {
    const outline = document.createElement('div');
    outline.style.cssText = 'position:fixed;pointer-events:none;z-index:2147483647;border:2px solid #d33;' +
      'background:rgba(221,51,51,0.15);box-sizing:border-box;display:none';
    document.documentElement.appendChild(outline);
    let target = null;
    const over = (event) => {
      if (!(event.target instanceof Element) || event.target === outline) return;
      target = event.target;
      const box = target.getBoundingClientRect();
      Object.assign(outline.style, { display: 'block', left: box.left + 'px', top: box.top + 'px',
        width: box.width + 'px', height: box.height + 'px' });
    };
    const stop = () => {
      document.removeEventListener('mouseover', over, true);
      document.removeEventListener('click', click, true);
      document.removeEventListener('keydown', key, true);
      outline.remove();
      document.documentElement.removeAttribute('data-tessiva-picker');
    };
    const click = (event) => {
      event.preventDefault();
      event.stopPropagation();
      const picked = event.target instanceof Element ? event.target : target;
      stop();
      if (picked && picked !== document.documentElement && picked !== document.body) {
        onRule(location.hostname + '##' + selectorOf(picked));
      }
    };
    const key = (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      stop();
    };
    document.addEventListener('mouseover', over, true);
    document.addEventListener('click', click, true);
    document.addEventListener('keydown', key, true);
    document.documentElement.setAttribute('data-tessiva-picker', 'active');
  };

  globalThis.TessivaElementPicker = { start, selectorOf };
})();
