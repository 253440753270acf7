// Writes the scriptlet runner that the page script uses: every scriptlet of the
// package's resource modules, with the helpers they depend on, in one script that
// defines globalThis.__tessivaScriptlets. With a third output it also writes the parts
// the browser extension's worker builds smaller runners from: each function's source,
// the other functions it calls (found by parsing it) and the names rules give them.
// Run at build time:
//   node make-runner.mjs <resources folder> <output file> [<acorn module> <parts file>]
import { writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

const [resources, output, acornModule, partsOutput] = process.argv.slice(2);
if (!resources || !output || (acornModule && !partsOutput)) {
  console.error('usage: make-runner.mjs <resources folder> <output file> [<acorn module> <parts file>]');
  process.exit(2);
}
const { builtinScriptlets } = await import(pathToFileURL(join(resources, 'scriptlets.js')).href);

// The function of each name, and the names rules call them by.
const functions = {};
const table = {};
for (const entry of builtinScriptlets) {
  const fn = entry.fn;
  if (typeof fn !== 'function' || !fn.name) continue;
  if (!Object.hasOwn(functions, fn.name)) functions[fn.name] = fn.toString();
  if (!entry.name.endsWith('.js')) continue;
  for (const name of [entry.name, ...(entry.aliases || [])]) table[name] = fn.name;
}

// The text of a runner function holding `sources` (function declarations) under the
// names of `table` (name -> function name). Whole in itself: every scriptlet and helper
// inside, nothing from around it. It returns whether each call's scriptlet exists; with
// `onlyLook` nothing runs. It takes no method of the page's built-ins to go through
// the calls.
const runnerText = (sources, names) => `function runScriptlets(calls, onlyLook) {
    'use strict';
    const scriptletGlobals = {};
${sources.join('\n')}
    const table = {
      __proto__: null,
${Object.keys(names).map((name) => `      ${JSON.stringify(name)}: ${names[name]},`).join('\n')}
    };
    // A name as the rules give it: a foreign-syntax prefix and the ".js" ending optional.
    const lookup = (name) => {
      const bare = name.startsWith('ubo-') ? name.slice(4) : name;
      return table[bare] || table[bare + '.js'];
    };
    const found = [];
    const list = Array.isArray(calls) ? calls : [];
    for (let i = 0; i < list.length; ++i) {
      const call = list[i];
      const fn = call && typeof call.name === 'string' ? lookup(call.name) : undefined;
      found[i] = !!fn;
      if (!fn || onlyLook) continue;
      const args = Array.isArray(call.args) ? call.args : [];
      try { fn(...args); } catch (e) { }
    }
    return found;
  }`;

const runner = `// Generated at build time from the packaged scriptlet modules; not edited by hand.
(function () {
  'use strict';
  ${runnerText(Object.values(functions), table)}
  if (globalThis.__tessivaScriptlets) return;
  globalThis.__tessivaScriptlets = {
    has: (name) => runScriptlets([{ name }], true)[0],
    run: (name, args) => runScriptlets([{ name, args }])[0],
    runAll: runScriptlets,
  };
})();
`;
writeFileSync(output, runner);
console.log(`scriptlet runner: ${Object.keys(table).length} names`);

if (partsOutput) {
  const acorn = await import(pathToFileURL(acornModule).href);
  // The names of other functions a function's source refers to.
  const referred = (source) => {
    const names = new Set();
    const visit = (node) => {
      if (Array.isArray(node)) return node.forEach(visit);
      if (!node || typeof node.type !== 'string') return;
      if (node.type === 'Identifier' && Object.hasOwn(functions, node.name)) names.add(node.name);
      for (const key of Object.keys(node)) if (key !== 'type') visit(node[key]);
    };
    visit(acorn.parseExpressionAt(source, 0, { ecmaVersion: 'latest' }));
    return names;
  };
  const direct = Object.fromEntries(Object.keys(functions).map((name) => [name, referred('(' + functions[name] + ')')]));
  // Each function with everything it needs, itself included.
  const needs = {};
  for (const name of Object.keys(functions)) {
    const all = new Set([name]);
    for (const next of all) for (const other of direct[next]) all.add(other);
    needs[name] = Array.from(all).sort();
  }
  const parts = `// Generated at build time from the packaged scriptlet modules; not edited by hand.
// The parts of the scriptlet runner, for the extension's worker: the text of a runner
// that holds only the scriptlets a site's rules call.
'use strict';
const tessivaScriptletParts = (() => {
  const functions = ${JSON.stringify(functions)};
  const needs = ${JSON.stringify(needs)};
  const names = ${JSON.stringify(table)};
  const runnerText = ${runnerText.toString()};
  const bare = (name) => {
    const plain = name.startsWith('ubo-') ? name.slice(4) : name;
    return names[plain] ? plain : names[plain + '.js'] ? plain + '.js' : null;
  };
  return {
    // The runner's text for the scriptlets of \`callNames\`; null when none is known.
    runnerFor: (callNames) => {
      const known = Array.from(new Set(callNames.map(bare).filter((name) => name !== null))).sort();
      if (known.length === 0) return null;
      const used = new Set(known.flatMap((name) => needs[names[name]]));
      return runnerText(Array.from(used).sort().map((fn) => functions[fn]),
                        Object.fromEntries(known.map((name) => [name, names[name]])));
    },
  };
})();
`;
  writeFileSync(partsOutput, parts);
  console.log(`scriptlet parts: ${Object.keys(functions).length} functions`);
}
