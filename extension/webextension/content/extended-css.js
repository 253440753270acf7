// Applies extended CSS rules: selectors with pseudo-classes that the browser's own
// CSS engine does not know (text, computed style, attributes, properties, XPath,
// ancestors, relative :has) and rules that remove elements. Each rule is
// "selector" (hide), "selector { declarations }" (style) or a rule whose
// declarations are "remove: true" (remove). Rules are matched again as the page
// changes, at most once per throttle interval; what they hide stays hidden whatever the
// page writes (the Applier below). A named function, so that the extension's worker can
// write its text into the registration of its user-script world.
// eslint-disable-next-line no-unused-vars
function tessivaDefineExtendedCss() {
  'use strict';
  if (globalThis.TessivaExtendedCss) return;

  const EXTENDED = new Set([
    'has', '-abp-has', 'is', 'not', 'has-text', 'contains', '-abp-contains', 'matches-css', 'matches-css-before',
    'matches-css-after', 'if', 'if-not', 'xpath', 'nth-ancestor', 'upward', 'remove', 'matches-attr',
    'matches-property',
  ]);
  // Pseudo-classes that the browser handles itself unless an extended one is inside.
  const NATIVE_WHEN_PLAIN = new Set(['has', 'is', 'not']);

  class SelectorError extends Error {}

  // Index of the bracket closing the one opened at `open`, skipping quoted texts and
  // escaped characters.
  const closingOf = (text, open) => {
    const pairs = { '(': ')', '[': ']' };
    const stack = [pairs[text[open]]];
    let quote = null;
    for (let i = open + 1; i < text.length; ++i) {
      const c = text[i];
      if (c === '\\') { ++i; continue; }
      if (quote) { if (c === quote) quote = null; continue; }
      if (c === '"' || c === "'") { quote = c; continue; }
      if (c === '(' || c === '[') stack.push(pairs[c]);
      else if (c === ')' || c === ']') {
        if (c !== stack.pop()) throw new SelectorError('unbalanced brackets');
        if (stack.length === 0) return i;
      }
    }
    throw new SelectorError('unclosed bracket');
  };

  // Splits at top-level occurrences of `separator` (a single character).
  const splitTopLevel = (text, separator) => {
    const parts = [];
    let start = 0;
    for (let i = 0; i < text.length; ++i) {
      const c = text[i];
      if (c === '\\') { ++i; continue; }
      if (c === '"' || c === "'") { const end = text.indexOf(c, i + 1); i = end < 0 ? text.length : end; continue; }
      if (c === '(' || c === '[') { i = closingOf(text, i); continue; }
      if (c === separator) { parts.push(text.slice(start, i)); start = i + 1; }
    }
    parts.push(text.slice(start));
    return parts;
  };

  const hasExtended = (text) => {
    for (const name of EXTENDED) {
      if (NATIVE_WHEN_PLAIN.has(name)) continue;
      if (text.includes(':' + name + '(')) return true;
    }
    return false;
  };

  // A compound selector: its plain CSS part and the extended operations in order.
  const parseCompound = (text) => {
    let css = '';
    const ops = [];
    let i = 0;
    while (i < text.length) {
      const c = text[i];
      if (c === '\\') { css += text.slice(i, i + 2); i += 2; continue; }
      if (c === '[') { const end = closingOf(text, i); css += text.slice(i, end + 1); i = end + 1; continue; }
      if (c === ':' && text[i + 1] !== ':') {
        const match = /^:([-\w]+)\(/.exec(text.slice(i));
        if (match && EXTENDED.has(match[1])) {
          const open = i + match[0].length - 1;
          const end = closingOf(text, open);
          const arg = text.slice(open + 1, end).trim();
          const name = match[1];
          // The browser refuses :has() inside :has(): the applier runs the outer one.
          if (NATIVE_WHEN_PLAIN.has(name) && !hasExtended(arg) && !(name === 'has' && arg.includes(':has('))) {
            css += text.slice(i, end + 1);
          } else {
            ops.push({ name, arg });
          }
          i = end + 1;
          continue;
        }
      }
      if (c === '(') { const end = closingOf(text, i); css += text.slice(i, end + 1); i = end + 1; continue; }
      css += c;
      ++i;
    }
    return { css: css.trim(), ops };
  };

  // A complex selector: compounds joined by combinators (' ', '>', '+', '~'); a
  // relative one starts with a combinator.
  const parseComplex = (text) => {
    const steps = [];
    let combinator = ' ';
    let current = '';
    const flush = () => {
      if (current.trim() === '') return;
      steps.push({ combinator, ...parseCompound(current.trim()) });
      current = '';
      combinator = ' ';
    };
    text = text.trim();
    for (let i = 0; i < text.length; ++i) {
      const c = text[i];
      if (c === '\\') { current += text.slice(i, i + 2); ++i; continue; }
      if (c === '"' || c === "'") {
        const end = text.indexOf(c, i + 1);
        if (end < 0) throw new SelectorError('unclosed quote');
        current += text.slice(i, end + 1); i = end; continue;
      }
      if (c === '(' || c === '[') { const end = closingOf(text, i); current += text.slice(i, end + 1); i = end; continue; }
      if (c === '>' || c === '+' || c === '~') {
        flush();
        combinator = c;
        continue;
      }
      if (/\s/.test(c)) { flush(); continue; }
      current += c;
    }
    flush();
    if (steps.length === 0) throw new SelectorError('empty selector');
    return steps;
  };

  const parseSelectorList = (text) => splitTopLevel(text, ',').map(parseComplex);

  // "/source/flags" as a regular expression, else null.
  const regexOf = (text) => {
    const match = /^\/(.*)\/([gimsuy]*)$/s.exec(text);
    return match ? new RegExp(match[1], match[2].replace('g', '')) : null;
  };
  const unquote = (text) => {
    text = text.trim();
    return text.length >= 2 && (text[0] === '"' || text[0] === "'") && text[text.length - 1] === text[0]
      ? text.slice(1, -1) : text;
  };
  // A value pattern: a regular expression, or a text with '*' wildcards matched whole.
  const patternOf = (text) => {
    const regex = regexOf(text);
    if (regex) return (value) => regex.test(value);
    const escaped = text.split('*').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*');
    const whole = new RegExp('^' + escaped + '$');
    return (value) => whole.test(value);
  };
  // `"name"="value"` (or without quotes, value optional).
  const nameValueOf = (arg) => {
    const parts = splitTopLevel(arg, '=');
    const name = unquote(parts[0]);
    const value = parts.length > 1 ? unquote(parts.slice(1).join('=')) : null;
    return { name, value };
  };

  const textMatcher = (arg) => {
    const text = unquote(arg);
    const regex = regexOf(text);
    return regex ? (value) => regex.test(value) : (value) => value.includes(text);
  };

  const ancestor = (element, count) => {
    let node = element;
    for (let i = 0; i < count && node; ++i) node = node.parentElement;
    return node;
  };

  // Builds the operation of one extended pseudo-class: a filter over elements or a
  // map from an element to other nodes.
  const compileOp = ({ name, arg }) => {
    switch (name) {
      case 'has':
      case '-abp-has':
      case 'if': {
        const list = compileList(arg);
        return { filter: (el) => list.some((steps) => run(steps, [el]).length > 0) };
      }
      case 'if-not': {
        const list = compileList(arg);
        return { filter: (el) => !list.some((steps) => run(steps, [el]).length > 0) };
      }
      case 'is': {
        const list = compileList(arg);
        return { filter: (el) => list.some((steps) => matchesAt(steps, el)) };
      }
      case 'not': {
        const list = compileList(arg);
        return { filter: (el) => !list.some((steps) => matchesAt(steps, el)) };
      }
      case 'has-text':
      case 'contains':
      case '-abp-contains': {
        const matches = textMatcher(arg);
        return { filter: (el) => matches(el.textContent || '') };
      }
      case 'matches-css':
      case 'matches-css-before':
      case 'matches-css-after': {
        const colon = arg.indexOf(':');
        if (colon < 0) throw new SelectorError(':' + name + ' needs "property: value"');
        const property = arg.slice(0, colon).trim();
        const matches = patternOf(unquote(arg.slice(colon + 1).trim()));
        const pseudo = name === 'matches-css' ? null : '::' + name.slice('matches-css-'.length);
        return { filter: (el) => matches(getComputedStyle(el, pseudo).getPropertyValue(property)) };
      }
      case 'matches-attr': {
        const { name: attribute, value } = nameValueOf(arg);
        const nameMatches = patternOf(attribute);
        const valueMatches = value === null ? null : patternOf(value);
        return {
          filter: (el) => Array.from(el.attributes).some(
            (a) => nameMatches(a.name) && (valueMatches === null || valueMatches(a.value))),
        };
      }
      case 'matches-property': {
        const { name: chain, value } = nameValueOf(arg);
        const keys = chain.split('.');
        const valueMatches = value === null ? null : patternOf(value);
        return {
          filter: (el) => {
            let current = el;
            for (const key of keys) {
              if (current === null || current === undefined || !(key in Object(current))) return false;
              current = current[key];
            }
            return valueMatches === null || valueMatches(String(current));
          },
        };
      }
      case 'xpath': {
        const expression = unquote(arg);
        document.createExpression(expression);  // refuses a bad expression now
        return {
          xpath: true,
          map: (context) => {
            let result;
            try {
              result = document.evaluate(expression, context, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
            } catch (e) {
              return [];  // a context the expression cannot start from (a shadow root)
            }
            const nodes = [];
            for (let i = 0; i < result.snapshotLength; ++i) {
              if (result.snapshotItem(i).nodeType === Node.ELEMENT_NODE) nodes.push(result.snapshotItem(i));
            }
            return nodes;
          },
        };
      }
      case 'nth-ancestor':
      case 'upward': {
        const count = Number(arg);
        if (Number.isInteger(count)) {
          if (count < 1 || count >= 256) throw new SelectorError(':' + name + ' needs a count from 1 to 255');
          return { map: (el) => { const found = ancestor(el, count); return found ? [found] : []; } };
        }
        if (name === 'nth-ancestor') throw new SelectorError(':nth-ancestor needs a count');
        const selector = unquote(arg);
        document.createDocumentFragment().querySelector(selector);  // refuses a bad selector now
        return {
          map: (el) => {
            const found = el.parentElement ? el.parentElement.closest(selector) : null;
            return found ? [found] : [];
          },
        };
      }
      case 'remove':
        return { remove: true };
      default:
        throw new SelectorError('unknown pseudo-class :' + name);
    }
  };

  // The page's own selector engine reads each plain part now: a rule it cannot parse is
  // refused once, when compiled, not at every match.
  const checkPlainCss = (css) => {
    if (css !== '') document.createDocumentFragment().querySelector(css);
  };
  const compileComplex = (steps) => steps.map((step) => {
    checkPlainCss(step.css);
    return { ...step, ops: step.ops.map(compileOp) };
  });
  const compileList = (text) => parseSelectorList(text).map(compileComplex);

  // The elements that `steps` reach from the contexts (the document or a shadow root, or
  // elements for relative selectors). With a `scope` (an element under the one context),
  // only the matches whose first compound is the scope, under it or above it: those an
  // element added there can have made, at a cost that follows the scope's size.
  const run = (steps, contexts, scope = null) => {
    let current = scope ? [scope] : contexts;
    steps.forEach((step, index) => {
      const found = new Set();
      const css = step.css === '' ? '*' : step.css;
      const startsWithXpath = step.css === '' && step.ops.length > 0 && step.ops[0].xpath;
      for (const context of current) {
        if (startsWithXpath && index === 0 && step.combinator === ' ') {
          found.add(context);
          continue;
        }
        // A document or a shadow root has children but no siblings.
        const isRoot = context.nodeType !== Node.ELEMENT_NODE;
        switch (step.combinator) {
          case ' ':
            context.querySelectorAll(css).forEach((el) => found.add(el));
            if (index === 0 && scope) {
              // Matched from the scope alone: its subtree, itself and its ancestors.
              for (let el = scope; el; el = el.parentElement) if (el.matches(css)) found.add(el);
            }
            break;
          case '>':
            for (const el of context.children) {
              if (el.matches(css)) found.add(el);
            }
            break;
          case '+': {
            const next = isRoot ? null : context.nextElementSibling;
            if (next && next.matches(css)) found.add(next);
            break;
          }
          case '~':
            for (let el = isRoot ? null : context.nextElementSibling; el; el = el.nextElementSibling) {
              if (el.matches(css)) found.add(el);
            }
            break;
        }
      }
      let elements = Array.from(found);
      for (const op of step.ops) {
        if (op.filter) elements = elements.filter((el) => el.nodeType === Node.ELEMENT_NODE && op.filter(el));
        else if (op.map) elements = Array.from(new Set(elements.flatMap(op.map)));
      }
      current = elements.filter((el) => el.nodeType === Node.ELEMENT_NODE);
    });
    return current;
  };

  // Whether `element` is one that `steps` select in its document or shadow root.
  const matchesAt = (steps, element) => run(steps, [element.getRootNode()]).includes(element);

  // "selector { declarations }" into its parts; a rule without a block hides.
  const splitRule = (text) => {
    text = text.trim();
    if (text.endsWith('}')) {
      let open = -1;
      for (let i = 0; i < text.length; ++i) {
        const c = text[i];
        if (c === '\\') { ++i; continue; }
        if (c === '"' || c === "'") { const end = text.indexOf(c, i + 1); i = end < 0 ? text.length : end; continue; }
        if (c === '(' || c === '[') { i = closingOf(text, i); continue; }
        if (c === '{') { open = i; break; }
      }
      if (open < 0) throw new SelectorError('a declaration block without its opening brace');
      return { selector: text.slice(0, open).trim(), block: text.slice(open + 1, -1).trim() };
    }
    return { selector: text, block: null };
  };

  const declarationsOf = (block) => {
    const declarations = [];
    for (const part of splitTopLevel(block, ';')) {
      const colon = part.indexOf(':');
      if (colon < 0) continue;
      const property = part.slice(0, colon).trim().toLowerCase();
      const value = part.slice(colon + 1).trim().replace(/\s*!important\s*$/i, '');
      if (property) declarations.push({ property, value });
    }
    return declarations;
  };

  // One rule compiled: what it selects and what it does to them.
  const compileRule = (text) => {
    const { selector, block } = splitRule(text);
    if (selector === '') throw new SelectorError('empty selector');
    const list = compileList(selector);
    let declarations = block === null ? [{ property: 'display', value: 'none' }] : declarationsOf(block);
    let remove = list.some((steps) => steps.some((step) => step.ops.some((op) => op.remove)));
    if (declarations.some((d) => d.property === 'remove' && d.value === 'true')) remove = true;
    declarations = declarations.filter((d) => d.property !== 'remove');
    return { text, list, declarations, remove };
  };

  // Whether a plain-CSS rule asks for removal ("sel { remove: true; }"), which a
  // style sheet cannot do.
  const isRemovalRule = (text) => {
    try {
      const { block } = splitRule(text);
      return block !== null && declarationsOf(block).some((d) => d.property === 'remove' && d.value === 'true');
    } catch (e) {
      return false;
    }
  };

  // A style rule of the lists as they mean it, over the page's own declarations: the
  // browser takes the rules' sheet as the user's, whose declarations lose to any of the
  // page's unless `!important`, and a transition of the page's would keep an element's
  // old values for as long as it says once the rule matches. So each declaration is made
  // `!important`, and the rule stops the element's transitions unless it sets them
  // itself. A rule of another shape (an at-rule, a nested block) stays as it is.
  const styleRuleOverPage = (text) => {
    let rule;
    try {
      rule = splitRule(text);
    } catch (e) {
      return text;
    }
    const { selector, block } = rule;
    if (block === null || selector === '' || selector.startsWith('@') || /[{}]/.test(block)) return text;
    const declarations = splitTopLevel(block, ';').map((part) => part.trim()).filter((part) => part !== '');
    const important = declarations.map((part) => part.replace(/\s*!\s*important\s*$/i, '') + ' !important');
    if (!declarations.some((part) => part.slice(0, part.indexOf(':')).trim().toLowerCase().startsWith('transition'))) {
      important.push('transition: none !important');
    }
    return selector + ' { ' + important.join('; ') + '; }';
  };

  // The style rules of a sheet's text, one a line, as `styleRuleOverPage` makes them.
  const styleRulesOverPage = (css) => css.split('\n').map(styleRuleOverPage).join('\n');

  // An attribute name of the applier's own, different in every document, so that no
  // page names it ahead of time.
  const attributeName = () => {
    const words = crypto.getRandomValues(new Uint32Array(2));
    return 'x' + words[0].toString(36) + words[1].toString(36);
  };

  // How often one element is set right again within one turn of the page's event loop
  // before the applier holds it from a shadow root instead (below): a page whose own
  // observer undoes every correction would otherwise never yield.
  const FIXES_PER_TURN = 64;

  // A transition comes before every declaration, the user's `!important` ones too: a
  // page's own (of `display` with discrete steps allowed, of `visibility`) would keep an
  // element drawn for as long as it says once the applier hides it. So each block stops
  // the element's transitions, unless its rule sets them itself.
  const withoutTransitions = (declarations) => (declarations.some((d) => d.property.startsWith('transition'))
    ? declarations : declarations.concat([{ property: 'transition', value: 'none' }]));

  // The share of the page's time the observer's callback may spend matching what the
  // page added, within each throttle interval; beyond it the next pass matches it.
  const CALLBACK_SHARE = 0.2;
  // What each callback may spend whatever the share (so that one large change does not
  // leave the page's next ones to the timer), and how many added subtrees it matches at
  // most.
  const CALLBACK_MS_ALWAYS = 2;
  const SCOPES_PER_CALLBACK = 256;
  const HIDE = [{ property: 'display', value: 'none' }];
  // How often a full match looks through the whole document for the page's open shadow
  // roots (a root attached to an element already in the document leaves no record);
  // those of the elements the page adds are found as they come.
  const SHADOW_SCAN_MS = 1000;

  // Applies the rules to the document and to the shadow roots it finds (the open ones the
  // page makes, and any a marked element is moved into). An element a rule hides or
  // styles gets the applier's attribute, whose values ("b0", "b1": each a declaration
  // block of the rules) the browser's own style sheet of the user's origin styles
  // (`takeSheet()`, put in by the extension's worker), in shadow roots too: its
  // !important declarations come before every declaration of the page, inline ones too,
  // so no write of the page's to the element's style, classes or sheets shows it again.
  // Until that sheet is in (`sheetIn()`), the declarations are also set inline. A write
  // of the page's to the attribute, or to the inline style while it is needed, is set
  // right in the callback of the applier's observer, before the browser draws; so are
  // the elements the page adds, and the ones it puts back after a rule removed them.
  // What the applier hid stays hidden while the element lives: only an element of the
  // document that no longer matches loses the mark, not one the page took out of the
  // applier's sight (out of the document, into a shadow root).
  class Applier {
    constructor(rules, { onError = () => {}, throttleMs = 100 } = {}) {
      this.onError = onError;
      this.throttleMs = throttleMs;
      this.name = attributeName();
      this.rules = [];
      this.blocks = [];  // {key, declarations, state: 'inline' | 'sent' | 'in'}
      this.marked = new Map();  // element -> the blocks that style it, as last matched
      this.inline = new WeakMap();  // element -> {hadStyle, saved: property -> [value, priority] it had before}
      this.fixes = new Map();  // element -> its corrections in this turn
      this.held = new WeakMap();  // element -> the sheet of its shadow root (`hold`)
      this.roots = new Set([document]);  // where the rules are matched and the observer looks
      this.away = new Set();  // {ref: WeakRef, blocks} of marked elements out of the document
      this.awayKnown = new WeakSet();
      this.kept = new WeakSet();  // removed elements the page puts back at once, kept hidden instead
      this.scheduled = false;
      this.observer = null;
      this.lastRun = 0;
      this.scanned = -Infinity;
      this.spent = { since: 0, ms: 0 };  // the callback's matching in this throttle interval
      this.add(rules);
    }

    // More rules, applied from the next pass on. A rule that removes hides as well: an
    // element the page puts back stays hidden wherever the applier does not see it.
    add(rules) {
      for (const text of rules) {
        try {
          const rule = compileRule(text);
          rule.block = this.blockOf(rule.remove ? HIDE : rule.declarations);
          this.rules.push(rule);
        } catch (e) {
          this.onError(text, e);
        }
      }
    }

    blockOf(declarations) {
      const key = JSON.stringify(declarations);
      let index = this.blocks.findIndex((block) => block.key === key);
      if (index < 0) {
        index = this.blocks.length;
        this.blocks.push({ key, declarations: withoutTransitions(declarations), state: 'inline' });
      }
      return index;
    }

    // The style sheet of the blocks not handed out yet ({css, blocks}), or null: its
    // text is the browser's own serialization, so no declaration reaches beyond its rule.
    takeSheet() {
      const blocks = [];
      this.blocks.forEach((block, index) => { if (block.state === 'inline') blocks.push(index); });
      if (blocks.length === 0) return null;
      const sheet = new CSSStyleSheet();
      for (const index of blocks) {
        this.blocks[index].state = 'sent';
        const at = sheet.insertRule('[' + this.name + '~="b' + index + '"] {}', sheet.cssRules.length);
        const style = sheet.cssRules[at].style;
        for (const { property, value } of this.blocks[index].declarations) style.setProperty(property, value, 'important');
      }
      return { css: Array.from(sheet.cssRules, (rule) => rule.cssText).join('\n'), blocks };
    }

    // The browser's sheet of `blocks` is in: those declarations leave the inline style.
    sheetIn(blocks) {
      for (const index of Array.isArray(blocks) ? blocks : []) {
        if (this.blocks[index]) this.blocks[index].state = 'in';
      }
      for (const el of this.marked.keys()) this.refresh(el);
    }

    // The declarations the element needs inline: those of its blocks whose sheet is not in.
    inlineOf(el) {
      const blocks = this.marked.get(el);
      if (!blocks) return [];
      return Array.from(blocks).filter((index) => this.blocks[index].state !== 'in')
        .flatMap((index) => this.blocks[index].declarations);
    }

    // Sets the element's attribute and inline style as its blocks want them, writing
    // only what differs (so the applier's own writes end there).
    refresh(el) {
      const blocks = this.marked.get(el);
      const value = blocks ? Array.from(blocks).sort((a, b) => a - b).map((index) => 'b' + index).join(' ') : null;
      if (value === null) {
        if (el.hasAttribute(this.name)) el.removeAttribute(this.name);
      } else if (el.getAttribute(this.name) !== value) {
        el.setAttribute(this.name, value);
      }
      const wanted = this.inlineOf(el);
      const own = this.inline.get(el) || { hadStyle: el.hasAttribute('style'), saved: new Map() };
      for (const { property, value: wantedValue } of wanted) {
        if (!own.saved.has(property)) {
          own.saved.set(property, [el.style.getPropertyValue(property), el.style.getPropertyPriority(property)]);
        }
        if (el.style.getPropertyValue(property) !== wantedValue || el.style.getPropertyPriority(property) !== 'important') {
          el.style.setProperty(property, wantedValue, 'important');
        }
      }
      const still = new Set(wanted.map(({ property }) => property));
      for (const [property, [before, priority]] of own.saved) {
        if (still.has(property)) continue;
        own.saved.delete(property);
        el.style.setProperty(property, before, priority);
      }
      if (own.saved.size > 0) {
        this.inline.set(el, own);
      } else if (this.inline.delete(el) && !own.hadStyle && el.style.length === 0) {
        // An element that had no style attribute has none again. The browser writes the
        // inline style into the attribute when it is next read, so it is read first:
        // else that write would bring back an empty attribute after its removal.
        el.getAttribute('style');
        el.removeAttribute('style');
      }
      const held = this.held.get(el);
      if (held) this.styleHost(held, blocks ? Array.from(blocks).flatMap((index) => this.blocks[index].declarations) : []);
    }

    // An element whose mark the page takes away at every correction is styled from a
    // closed shadow root of the applier's, whose slot shows its children as before: the
    // page can neither reach nor remove the root, and the root's `!important`
    // declarations for its host come before the page's, inline ones too. An element that
    // takes no shadow root (an <img>, one with a root of the page's) stays in the fight.
    hold(el) {
      if (this.held.has(el)) return true;
      let root;
      try {
        root = el.attachShadow({ mode: 'closed' });
      } catch (e) {
        return false;
      }
      root.append(document.createElement('slot'));
      const sheet = new CSSStyleSheet();
      sheet.insertRule(':host {}');
      root.adoptedStyleSheets = [sheet];
      this.held.set(el, sheet);
      this.refresh(el);
      return true;
    }

    styleHost(sheet, declarations) {
      const style = sheet.cssRules[0].style;
      style.cssText = '';
      for (const { property, value } of declarations) style.setProperty(property, value, 'important');
    }

    // Whether the applier sees the element: in the document, where it matches every
    // rule. One out of the document or in a shadow root may be out of reach of a rule
    // that matches it (an XPath from the document's root), so it keeps its mark there.
    inSight(el) {
      return el.isConnected && el.getRootNode() === document;
    }

    watch(root) {
      if (this.roots.has(root)) return;
      this.roots.add(root);
      if (this.observer) this.observeRoot(root);
    }

    observeRoot(root) {
      this.observer.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
    }

    // The open shadow roots at or under `node` (an element or a root) not watched yet,
    // nested ones too; watched from now on.
    newRootsUnder(node) {
      const found = [];
      const queue = [node];
      const take = (el) => {
        const root = el.shadowRoot;
        if (!root || this.roots.has(root)) return;
        this.watch(root);
        found.push(root);
        queue.push(root);
      };
      while (queue.length > 0) {
        const at = queue.pop();
        if (at.nodeType === Node.ELEMENT_NODE) take(at);
        for (const el of at.querySelectorAll('*')) take(el);
      }
      return found;
    }

    // The shadow roots to match in: the open ones under the roots known (looked for at
    // most once in `SHADOW_SCAN_MS`), those the marked elements are in, less those whose
    // host left the document.
    findRoots() {
      let gone = false;
      for (const root of this.roots) {
        if (root !== document && !root.host.isConnected) gone = this.roots.delete(root);
      }
      for (const away of this.away) {
        const el = away.ref.deref();
        if (el && !el.isConnected) continue;
        this.away.delete(away);
        if (!el) continue;
        this.awayKnown.delete(el);
        if (!this.marked.has(el)) this.marked.set(el, away.blocks);
      }
      for (const el of this.marked.keys()) {
        const root = el.isConnected ? el.getRootNode() : null;
        if (root && root !== document) this.watch(root);
      }
      const now = performance.now();
      if (now - this.scanned >= SHADOW_SCAN_MS) {
        this.scanned = now;
        Array.from(this.roots).forEach((root) => this.newRootsUnder(root));
      }
      if (gone && this.observer) {
        this.observer.disconnect();
        this.roots.forEach((root) => this.observeRoot(root));
      }
    }

    // The elements `rule` selects in `root` (from `scope` alone when given), or null
    // when it failed there.
    select(rule, root, scope = null) {
      try {
        return new Set(rule.list.flatMap((steps) => run(steps, [root], scope)));
      } catch (e) {
        this.onError(rule.text, e);
        return null;
      }
    }

    // Counts a correction of the element in this turn; false past the bound.
    count(el) {
      if (this.fixes.size === 0) setTimeout(() => this.fixes.clear());
      const count = (this.fixes.get(el) || 0) + 1;
      this.fixes.set(el, count);
      return count <= FIXES_PER_TURN;
    }

    // Marks the element hidden and takes it out of the page. One the page puts back as
    // often as it is removed within a turn (from an observer of its own) stays, hidden:
    // whether the element is still in the document.
    removeElement(el, block) {
      const blocks = this.marked.get(el);
      if (!blocks || !blocks.has(block)) {
        this.marked.set(el, new Set([...(blocks || []), block]));
        this.refresh(el);
      }
      if (this.kept.has(el)) return true;
      if (!this.count(el)) {
        this.kept.add(el);
        return true;
      }
      el.remove();
      this.goneAway(el, this.marked.get(el));
      this.marked.delete(el);
      return false;
    }

    // A marked element out of the document keeps its mark; should the page put it into a
    // shadow root (a closed one too), the applier watches that root from its next pass.
    goneAway(el, blocks) {
      if (this.awayKnown.has(el)) return;
      this.awayKnown.add(el);
      this.away.add({ ref: new WeakRef(el), blocks });
    }

    // What the matches of `rule` want: each removed or given the rule's block in `into`.
    take(rule, elements, into) {
      for (const el of elements) {
        if (rule.remove && !this.removeElement(el, rule.block)) continue;
        if (!into.has(el)) into.set(el, new Set());
        into.get(el).add(rule.block);
      }
    }

    // Matches every rule now; elements of the document that no longer match (and copies
    // the page made of marked elements) get their own attributes and inline style back.
    apply() {
      this.findRoots();
      const now = new Map();
      for (const rule of this.rules) {
        for (const root of this.roots) {
          const elements = this.select(rule, root);
          if (elements) this.take(rule, elements, now);
        }
      }
      const before = this.marked;
      this.marked = now;
      for (const el of before.keys()) {
        if (now.has(el)) continue;
        if (this.inSight(el)) this.refresh(el);
        else if (el.isConnected) this.marked.set(el, before.get(el));  // in a shadow root: stays
        else this.goneAway(el, before.get(el));
      }
      for (const el of document.querySelectorAll('[' + this.name + ']')) if (!now.has(el)) this.refresh(el);
      for (const el of now.keys()) this.refresh(el);
      this.releaseModals();
      this.lastRun = performance.now();
    }

    // Matches the rules where the page added or changed something (`scopes`: elements),
    // adding marks only, within the callback's share of the time (a little more for
    // each callback); the rest at the next pass.
    applyAt(scopes) {
      const started = performance.now();
      if (started - this.spent.since > this.throttleMs) this.spent = { since: started, ms: 0 };
      const budget = Math.max(CALLBACK_MS_ALWAYS, this.throttleMs * CALLBACK_SHARE - this.spent.ms);
      let left = false;
      const found = new Map();
      let done = 0;
      for (const scope of scopes) {
        if (done >= SCOPES_PER_CALLBACK || performance.now() - started > budget) {
          left = true;
          break;
        }
        ++done;
        if (!scope.isConnected) continue;
        const root = scope.getRootNode();
        if (!this.roots.has(root)) this.watch(root);
        const inner = this.newRootsUnder(scope);
        for (const rule of this.rules) {
          const elements = this.select(rule, root, scope);
          if (elements) this.take(rule, elements, found);
          for (const shadow of inner) {
            const under = this.select(rule, shadow);
            if (under) this.take(rule, under, found);
          }
        }
      }
      for (const [el, blocks] of found) {
        const had = this.marked.get(el);
        if (had && Array.from(blocks).every((block) => had.has(block))) continue;
        this.marked.set(el, new Set([...(had || []), ...blocks]));
        this.refresh(el);
      }
      this.releaseModals();
      this.spent.ms += performance.now() - started;
      if (left) this.schedule();
    }

    // A modal dialog makes the rest of the page inert whether or not it is drawn: one
    // the rules hide (itself or an element around it) stays open, but not modal.
    releaseModals() {
      for (const root of this.roots) {
        for (const dialog of root.querySelectorAll('dialog:modal')) {
          if (dialog.checkVisibility() || !dialog.closest('[' + this.name + ']')) continue;
          dialog.close();
          dialog.show();
        }
      }
    }

    // Applies now and again after changes of the page, throttled; what the page adds is
    // matched at once, and a write of the page's to a marked element's attribute or
    // inline style is set right at once.
    start() {
      if (this.rules.length === 0) return;
      this.observer = new MutationObserver((records) => this.observed(records));
      this.apply();
      this.roots.forEach((root) => this.observeRoot(root));
    }

    observed(records) {
      let changed = false;
      const scopes = new Set();
      for (const record of records) {
        const el = record.target;
        if (record.type === 'attributes' && this.marked.has(el) &&
            (record.attributeName === this.name || record.attributeName === 'style')) {
          if (!this.held.has(el)) this.fix(el);
          continue;
        }
        changed = true;
        if (record.type === 'childList') {
          for (const node of record.addedNodes) {
            if (node.nodeType === Node.ELEMENT_NODE) scopes.add(node);
            else if (el.nodeType === Node.ELEMENT_NODE) scopes.add(el);
          }
          // A marked element the page moved into a shadow root: its root is watched.
          for (const node of record.removedNodes) {
            if (node.nodeType === Node.ELEMENT_NODE && node.isConnected && node.getRootNode() !== document) scopes.add(node);
          }
        } else if (record.type === 'characterData' && el.parentElement) {
          scopes.add(el.parentElement);
        } else if (record.type === 'attributes' && record.attributeName === 'open') {
          scopes.add(el);
        }
      }
      // Only the outermost of nested scopes: each is matched with its subtree.
      const outer = Array.from(scopes).filter((scope) => {
        for (let up = scope.parentElement; up; up = up.parentElement) if (scopes.has(up)) return false;
        return true;
      });
      if (outer.length > 0) this.applyAt(outer);
      if (changed) this.schedule();
    }

    fix(el) {
      if (!this.count(el)) {
        if (!this.hold(el)) this.schedule();
        return;
      }
      this.refresh(el);
    }

    schedule() {
      if (this.scheduled) return;
      this.scheduled = true;
      const wait = Math.max(0, this.throttleMs - (performance.now() - this.lastRun));
      setTimeout(() => {
        this.scheduled = false;
        this.apply();
      }, wait);
    }

    stop() {
      if (this.observer) this.observer.disconnect();
      this.observer = null;
    }

    // Stops, and gives every element it styled its own attributes and style back.
    clear() {
      this.stop();
      this.rules = [];
      const marked = Array.from(this.marked.keys());
      this.marked = new Map();
      marked.forEach((el) => this.refresh(el));
      this.findRoots();
      for (const root of this.roots) for (const el of root.querySelectorAll('[' + this.name + ']')) this.refresh(el);
    }
  }

  globalThis.TessivaExtendedCss = { Applier, compileRule, isRemovalRule, styleRuleOverPage, styleRulesOverPage,
                                   SelectorError };
}
tessivaDefineExtendedCss();
